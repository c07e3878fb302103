#pragma once
// The background tasks' commands: run a command as a task, list, cancel and clear tasks.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> task_run(ipc::Call& call);
ipc::CommandReply tasks_list(ipc::Call& call);
ipc::CommandReply task_cancel(ipc::Call& call);
ipc::CommandReply tasks_clear(ipc::Call& call);

}  // namespace quarn::app
