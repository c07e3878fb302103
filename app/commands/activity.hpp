#pragma once
// The activity log's commands: list it, add an entry, clear it, export chosen entries as CSV.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply activity_list(ipc::Call& call);
ipc::CommandReply activity_record(ipc::Call& call);
ipc::CommandReply activity_clear(ipc::Call& call);
ipc::CommandReply activity_export(ipc::Call& call);

}  // namespace quarn::app
