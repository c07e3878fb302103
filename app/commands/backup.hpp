#pragma once
// The app backup commands: export the whole setup to a file, check a file before importing it,
// and import it.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> app_backup_export(ipc::Call& call);
ipc::CommandReply app_backup_check(ipc::Call& call);
runtime::Task<ipc::CommandReply> app_backup_import(ipc::Call& call);

}  // namespace quarn::app
