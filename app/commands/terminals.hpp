#pragma once
// Terminal commands: remote shells in SSH pseudo-terminals and local shells on this computer,
// both streaming raw output bytes to the page and reporting their end once.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> terminal_open(ipc::Call& call);
ipc::CommandReply terminal_open_local(ipc::Call& call);
runtime::Task<ipc::CommandReply> terminal_write(ipc::Call& call);
runtime::Task<ipc::CommandReply> terminal_resize(ipc::Call& call);
runtime::Task<ipc::CommandReply> terminal_close(ipc::Call& call);
runtime::Task<ipc::CommandReply> terminal_cwd(ipc::Call& call);

}  // namespace quarn::app
