#pragma once
// SQL on a saved connection without a console session: the query console's one-shot run and the
// table browser's apply of generated statements.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> dbc_run(ipc::Call& call);
runtime::Task<ipc::CommandReply> dbc_apply(ipc::Call& call);

}  // namespace quarn::app
