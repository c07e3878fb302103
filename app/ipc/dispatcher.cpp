#include "app/ipc/dispatcher.hpp"

namespace quarn::ipc {

namespace {

void send(Invocation& invocation, const CommandReply& reply) {
  if (reply)
    invocation.reply(true, *reply);
  else
    invocation.reply(false, reply.error());
}

// Bodies report failures as values; a stray exception still ends in the one reply the page
// waits for.
CommandReply run_sync(const Command& command, Call& call) {
  if (!command.sync) return std::unexpected(Json(not_available_yet));
  try {
    return command.sync(call);
  } catch (const std::exception& e) {
    return std::unexpected(Json(e.what()));
  }
}

runtime::Task<void> run_async(const Command& command, Invocation invocation, Call call) {
  CommandReply reply = std::unexpected(Json(not_available_yet));
  if (command.async) {
    try {
      reply = co_await command.async(call);
    } catch (const std::exception& e) {
      reply = std::unexpected(Json(e.what()));
    }
  }
  send(invocation, reply);
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

void run_command(const Command& command, Invocation& invocation, app::AppContext& app) {
  // A key given twice would be read as one of its values, and neither is surely what was meant.
  if (auto refused = Args(command.name, invocation.arguments, app.front_end).repeated_key()) {
    invocation.reply(false, Json(*refused));
    return;
  }
  Call call{command.name, std::move(invocation.arguments), app};
  if (command.mode == Mode::sync) {
    send(invocation, run_sync(command, call));
  } else {
    asio::co_spawn(runtime::io(), run_async(command, std::move(invocation), std::move(call)),
                   asio::detached);
  }
}

bool dispatch_command(Invocation& invocation, app::AppContext& app) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  run_command(*command, invocation, app);
  return true;
}

}  // namespace quarn::ipc
