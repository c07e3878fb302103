#pragma once
// Looking at a server's current host key and trusting it in place of the saved one, and
// forgetting the server's damaged entries of the trust file so that its key is learned anew.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> host_key_scan(ipc::Call& call);
ipc::CommandReply host_key_trust(ipc::Call& call);
ipc::CommandReply host_key_forget_damaged(ipc::Call& call);

}  // namespace quarn::app
