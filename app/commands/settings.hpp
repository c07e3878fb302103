#pragma once
// The settings commands: read and replace the preferences record.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply settings_get(ipc::Call& call);
ipc::CommandReply settings_save(ipc::Call& call);

}  // namespace quarn::app
