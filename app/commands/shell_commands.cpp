/*
 * Quits the app, reports the start-up route and copies the page's errors to stderr.
 */
#include "app/commands/shell_commands.hpp"

#include "app/quit.hpp"

#include <cstdio>

namespace quarn::app {

ipc::CommandReply app_quit(ipc::Call& call) {
  quit_application(call.app);
  return nullptr;
}

ipc::CommandReply dev_startup_route(ipc::Call& call) {
  // An empty route is answered as null, not as empty text.
  if (call.app.startup_route.empty()) return nullptr;
  return call.app.startup_route;
}

ipc::CommandReply frontend_error(ipc::Call& call) {
  auto message = call.args().text("message");
  if (!message) return std::unexpected(message.error());
  std::string line = "[ui] " + *message + "\n";
  // Written by length, so percent signs and zero bytes pass unchanged.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return nullptr;
}

}  // namespace quarn::app
