#include "app/commands/shell_commands.hpp"

#include "app/quit.hpp"
#include "app/state/services.hpp"

#include <cstdio>

namespace quarn::app {

ipc::CommandReply app_quit(ipc::Call& call) {
  quit_application(call.app);
  return nullptr;
}

ipc::CommandReply dev_startup_route(ipc::Call& call) {
  if (call.app.startup_route.empty()) return nullptr;
  return call.app.startup_route;
}

ipc::CommandReply frontend_error(ipc::Call& call) {
  auto message = call.args().text("message");
  if (!message) return std::unexpected(message.error());
  std::string line = "[ui] " + *message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return nullptr;
}

ipc::CommandReply ai_end(ipc::Call& call) {
  auto id = call.args().text("conversationId");
  if (!id) return std::unexpected(id.error());
  Conversation ended;
  {
    Assistant& assistant = call.app.services.assistant;
    std::lock_guard guard(assistant.mutex);
    auto it = assistant.conversations.find(*id);
    if (it != assistant.conversations.end()) {
      ended = std::move(it->second);
      assistant.conversations.erase(it);
    }
  }
  return nullptr;
}

}  // namespace quarn::app
