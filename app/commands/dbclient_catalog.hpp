#pragma once
// The side panel and table view of the database client: a connection's databases, a database's
// tables and views, and one table's structure.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_databases(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_tables(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_structure(ipc::Call& call);

}  // namespace quarn::app
