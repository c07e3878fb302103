#pragma once
// The hosts of the user's SSH client configuration, offered for import into the library.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply ssh_config_hosts(ipc::Call& call);

}  // namespace quarn::app
