#pragma once
// One IPC command: its name, its mode and its body. Bodies decode their own arguments in
// parameter order through Call::args(), so that the first failing argument is the one reported.
#include "app/app_context.hpp"
#include "app/ipc/args.hpp"
#include "app/ipc/front_end.hpp"
#include "core/json/text.hpp"
#include "core/runtime/runtime.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::ipc {

// A command's result: a document, or JSON text that a writer of its own made whole (a large query
// result), which reaches the page as it stands.
using ReplyValue = std::variant<Json, json::Text>;

// Success with the result, or failure with the error value (nearly always a message text).
using CommandReply = std::expected<ReplyValue, Json>;

// The reply of an operation that answers nothing but its failure: null, or the failure text.
inline CommandReply reply_of(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(Json(done.error()));
  return Json(nullptr);
}

// The reply of an operation that answers a text (a task's id, a size), or the failure text.
inline CommandReply reply_of(const std::expected<std::string, std::string>& text) {
  if (!text) return std::unexpected(Json(text.error()));
  return Json(*text);
}

struct Call {
  std::string_view command;  // the name as it stands in the command table
  json::Document arguments;
  app::AppContext& app;

  Args args() const { return Args(command, arguments, app.front_end); }
};

using SyncHandler = CommandReply (*)(Call& call);
using AsyncHandler = runtime::Task<CommandReply> (*)(Call& call);

enum class Mode { sync, async };

struct Command {
  std::string_view name;
  Mode mode;
  // Null while the feature behind the command is not built yet.
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

// The whole, fixed set of commands.
std::span<const Command> command_table();

// The command of exactly this name (case and blanks count), or null.
const Command* find_command(std::string_view name);

inline constexpr std::string_view not_available_yet = "This feature is not available yet.";

}  // namespace quarn::ipc
