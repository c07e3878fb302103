#pragma once
// The Firewall page's reading commands: loading a server's firewall view, and the previews that
// judge on the kept reading without remote work.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> fw_load(ipc::Call& call);
ipc::CommandReply fw_preview(ipc::Call& call);
ipc::CommandReply fw_defaults_lockout(ipc::Call& call);

}  // namespace quarn::app
