#pragma once
// The shell's own commands: quitting, the page's error reports, and the start-up route.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply app_quit(ipc::Call& call);
ipc::CommandReply dev_startup_route(ipc::Call& call);
ipc::CommandReply frontend_error(ipc::Call& call);

}  // namespace quarn::app
