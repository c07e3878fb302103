#pragma once
// The transfer commands: uploads, downloads, copies between servers, cancelling, and the check
// for names that a download would replace.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> files_upload(ipc::Call& call);
runtime::Task<ipc::CommandReply> files_download(ipc::Call& call);
runtime::Task<ipc::CommandReply> files_copy_between(ipc::Call& call);
ipc::CommandReply transfer_cancel(ipc::Call& call);
ipc::CommandReply files_local_conflicts(ipc::Call& call);

}  // namespace quarn::app
