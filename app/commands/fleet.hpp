#pragma once
// The fleet and alert commands: the watched tabs, snapshots and history, and the alert rules.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply fleet_watch(ipc::Call& call);
ipc::CommandReply fleet_snapshots(ipc::Call& call);
ipc::CommandReply fleet_history(ipc::Call& call);
ipc::CommandReply alerts_state(ipc::Call& call);
ipc::CommandReply alerts_set_rules(ipc::Call& call);
ipc::CommandReply alert_snooze(ipc::Call& call);
ipc::CommandReply alerts_default_rules(ipc::Call& call);

}  // namespace quarn::app
