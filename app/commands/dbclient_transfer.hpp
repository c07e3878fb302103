#pragma once
// Import and dump of whole databases between a desktop file and a server.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_import(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_dump(ipc::Call& call);

}  // namespace quarn::app
