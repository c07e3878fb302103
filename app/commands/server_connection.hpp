#pragma once
// Connecting a saved server into service, testing a server record with a connection of its own,
// and taking a server out of service.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> server_connect(ipc::Call& call);
runtime::Task<ipc::CommandReply> server_test(ipc::Call& call);
runtime::Task<ipc::CommandReply> server_disconnect(ipc::Call& call);

}  // namespace quarn::app
