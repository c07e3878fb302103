#pragma once
// The Users tab of the database client: accounts (roles), what one may do, and the statement of
// an account change shown masked and then applied.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_users(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_grants(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_user_sql(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_user_apply(ipc::Call& call);

}  // namespace quarn::app
