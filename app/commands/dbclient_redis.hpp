#pragma once
// The Redis view of the database client: the console's line check and runs, batches of commands
// answered as parsed replies, and the browser's statistics, key pages, key values and writes.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply dbc_redis_check(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_console(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_exec(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_info(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_scan(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_value(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_set_string(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_redis_mutate(ipc::Call& call);

}  // namespace quarn::app
