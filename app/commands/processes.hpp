/*
 * Declares coroutine handlers that take an ipc::Call by reference and answer with a CommandReply;
 * the coroutine keeps only that reference, so the caller must keep the call alive until the task
 * finishes.
 */
#pragma once
// The process, service and listening-port commands.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> processes_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> process_detail(ipc::Call& call);
runtime::Task<ipc::CommandReply> process_signal(ipc::Call& call);
runtime::Task<ipc::CommandReply> services_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> service_inspect(ipc::Call& call);
runtime::Task<ipc::CommandReply> service_action(ipc::Call& call);
runtime::Task<ipc::CommandReply> service_follow(ipc::Call& call);
runtime::Task<ipc::CommandReply> ports_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> install_ss(ipc::Call& call);

}  // namespace quarn::app
