#pragma once
// The server overview's commands: system facts, live metrics and the well-known services.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> overview_info(ipc::Call& call);
runtime::Task<ipc::CommandReply> overview_metrics(ipc::Call& call);
runtime::Task<ipc::CommandReply> overview_services(ipc::Call& call);

}  // namespace quarn::app
