#pragma once
// The quick actions of the Quick actions page: state probe, system report and disk cleanup.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> quick_state(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_report(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_cleanup_scan(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_cleanup_run(ipc::Call& call);

}  // namespace quarn::app
