#pragma once
// Looking at a server's current host key and trusting it in place of the saved one.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> host_key_scan(ipc::Call& call);
ipc::CommandReply host_key_trust(ipc::Call& call);

}  // namespace quarn::app
