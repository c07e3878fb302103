#pragma once
// The Backups page's commands: plan ids and script previews, the server's listing of plans, and
// saving, running, deleting plans and downloading their archives.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply backups_new_id(ipc::Call& call);
ipc::CommandReply backups_script(ipc::Call& call);
runtime::Task<ipc::CommandReply> backups_load(ipc::Call& call);
runtime::Task<ipc::CommandReply> backups_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> backups_run(ipc::Call& call);
runtime::Task<ipc::CommandReply> backups_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> backups_download(ipc::Call& call);

}  // namespace quarn::app
