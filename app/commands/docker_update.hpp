#pragma once
// Container updates: the plan of how a container reaches the newest version of its image, and
// the run of a confirmed plan as a task.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> docker_update_plan(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_update_run(ipc::Call& call);

}  // namespace quarn::app
