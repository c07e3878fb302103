#pragma once
// Tunnel commands: the saved list with its run state, editing, start and stop, quick local
// tunnels and the free-port proposal.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> tunnels_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> tunnel_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> tunnel_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> tunnel_start(ipc::Call& call);
runtime::Task<ipc::CommandReply> tunnel_stop(ipc::Call& call);
runtime::Task<ipc::CommandReply> tunnel_open_local(ipc::Call& call);
ipc::CommandReply tunnel_free_port(ipc::Call& call);

}  // namespace quarn::app
