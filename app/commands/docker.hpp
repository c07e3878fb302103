/*
 * Declares the handlers that the command layer calls for containers and the engine. They are
 * coroutines taking the call by reference, and a coroutine frame keeps such a parameter as a
 * reference, not a copy. Whoever starts one must therefore keep the Call alive until the task has
 * finished.
 */
#pragma once
// The Docker page's container and engine commands.
#include "app/ipc/command.hpp"

namespace quarn::app {

// The error side of the reply carries failed arguments, an unknown server and failed operations
// alike.
runtime::Task<ipc::CommandReply> docker_status(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_containers(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_inspect(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_run(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_logs(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_logs_follow(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_shell_command(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_add_to_group(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_service(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_engine_update(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_engine_upgrade(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_container_action(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_container_rename(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_container_remove(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_stats(ipc::Call& call);

}  // namespace quarn::app
