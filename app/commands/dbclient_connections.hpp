#pragma once
// The database client's saved connections: the list of a server, save, delete, the password typed
// when connecting, the connection test, and the client probe with the install of a missing client.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_set_password(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_test(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_probe(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_install_client(ipc::Call& call);

}  // namespace quarn::app
