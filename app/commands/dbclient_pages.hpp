#pragma once
// The table browser's rows: one page with its total, and the export of every matching row to a
// local file.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_page(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_export_rows(ipc::Call& call);

}  // namespace quarn::app
