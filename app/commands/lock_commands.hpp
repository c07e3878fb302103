#pragma once
// The lock's commands: its state for the page, locking on request, unlocking and verifying the
// user before a sensitive step.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply lock_supported(ipc::Call& call);
ipc::CommandReply lock_state(ipc::Call& call);
ipc::CommandReply lock_now(ipc::Call& call);
runtime::Task<ipc::CommandReply> lock_unlock(ipc::Call& call);
runtime::Task<ipc::CommandReply> lock_authenticate(ipc::Call& call);

}  // namespace quarn::app
