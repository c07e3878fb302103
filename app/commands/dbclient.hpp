#pragma once
// The database client's commands that need no server: the query history, the statement check,
// the row edit statements, the CSV import plan and the export text of a result.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply dbc_history(ipc::Call& call);
ipc::CommandReply dbc_history_clear(ipc::Call& call);
ipc::CommandReply dbc_check(ipc::Call& call);
ipc::CommandReply dbc_row_sql(ipc::Call& call);
ipc::CommandReply dbc_csv_plan(ipc::Call& call);
ipc::CommandReply dbc_result_text(ipc::Call& call);

}  // namespace quarn::app
