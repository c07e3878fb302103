#pragma once
// Routes one request of the page to its command: synchronous commands run inside the call,
// asynchronous ones as a detached task on the shared runtime. Each invocation gets exactly one
// reply.
#include "app/ipc/command.hpp"

#include <functional>
#include <string>

namespace quarn::ipc {

struct Invocation {
  std::string command;
  json::Document arguments;
  // Resolves (true) or rejects (false) the page's pending call; exactly one of the two is called,
  // once.
  std::function<void(bool ok, const Json& value)> reply;
  // Resolves it with JSON text already written. When unset, the text is read into a document for
  // `reply`.
  std::function<void(json::Text value)> reply_text;
};

// False when the name is no command: the invocation is then left unanswered, for the caller to
// reject with unknown_command_text.
bool dispatch_command(Invocation& invocation, app::AppContext& app);

// Runs a command already found (a facility operation, say) as dispatch_command runs it.
void run_command(const Command& command, Invocation& invocation, app::AppContext& app);

std::string unknown_command_text(std::string_view name);

}  // namespace quarn::ipc
