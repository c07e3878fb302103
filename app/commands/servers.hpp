#pragma once
// The server library commands: list, save with secrets, duplicate, delete, favourite, and which
// secrets a server has saved.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply servers_list(ipc::Call& call);
ipc::CommandReply default_auth_method(ipc::Call& call);
runtime::Task<ipc::CommandReply> server_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> server_secrets(ipc::Call& call);
runtime::Task<ipc::CommandReply> server_duplicate(ipc::Call& call);
runtime::Task<ipc::CommandReply> server_delete(ipc::Call& call);
ipc::CommandReply server_set_favorite(ipc::Call& call);

}  // namespace quarn::app
