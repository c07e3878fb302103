#pragma once
// The console sessions of the query console's tabs: a run in the tab's session and its end.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_session_run(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_session_end(ipc::Call& call);

}  // namespace quarn::app
