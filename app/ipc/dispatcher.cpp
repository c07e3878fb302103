#include "app/ipc/dispatcher.hpp"

#include "core/json/fields.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace quarn::ipc {

namespace {

void send_text(Invocation& invocation, json::Text text) {
#ifndef NDEBUG
  // The one place such text is checked: its writers promise valid JSON, and the page would
  // otherwise reject the whole answer.
  if (!json::valid_text(text.text)) {
    std::fprintf(stderr, "[ipc] %s answered text that is not JSON\n", invocation.command.c_str());
    std::abort();
  }
#endif
  if (invocation.reply_text)
    invocation.reply_text(std::move(text));
  else
    invocation.reply(true, Json::parse(text.text));
}

void send(Invocation& invocation, CommandReply& reply) {
  if (!reply)
    invocation.reply(false, reply.error());
  else if (auto* text = std::get_if<json::Text>(&*reply))
    send_text(invocation, std::move(*text));
  else
    invocation.reply(true, std::get<Json>(*reply));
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

runtime::Task<void> run_async(Command command, Invocation invocation, Call call) {
  CommandReply reply = std::unexpected(Json(not_available_yet));
  if (command.async) {
    try {
      auto running = command.async(call);
      reply = co_await std::move(running);
    } catch (const std::exception& e) {
      reply = std::unexpected(Json(e.what()));
    }
  }
  send(invocation, reply);
}

// A command waiting for its turn on its target.
struct Pending {
  Command command;
  Invocation invocation;
  Call call;
};

// The commands of each target that wait behind the one running; a target is present while one
// of its commands runs. The pool threads run the commands, so the order is kept here and not by
// the order in which tasks happen to start.
class TargetQueues {
 public:
  void run(std::string target, Pending pending) {
    {
      std::lock_guard guard(mutex_);
      auto [queue, idle] = waiting_.try_emplace(target);
      if (!idle) {
        queue->second.push_back(std::move(pending));
        return;
      }
    }
    asio::co_spawn(runtime::io(), drain(std::move(target), std::move(pending)), asio::detached);
  }

 private:
  runtime::Task<void> drain(std::string target, Pending first) {
    std::optional<Pending> next(std::move(first));
    while (next) {
      auto running = run_async(next->command, std::move(next->invocation), std::move(next->call));
      next.reset();
      co_await std::move(running);
      std::lock_guard guard(mutex_);
      auto queue = waiting_.find(target);
      if (queue->second.empty()) {
        waiting_.erase(queue);
      } else {
        next.emplace(std::move(queue->second.front()));
        queue->second.pop_front();
      }
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<Pending>> waiting_;
};

// Never destroyed: a drain may still be finishing on a pool thread while the program exits.
TargetQueues& target_queues() {
  static auto* queues = new TargetQueues;
  return *queues;
}

// Input to a terminal or a console runs in arrival order on its target, which the named text
// argument gives; another window, quarn-ipc or a paste burst sends such input without waiting for
// answers. Closing a terminal or ending a console session is not in the list, so that a write
// the server does not take or a long statement can still be cut off.
struct OrderedCommand {
  std::string_view command;
  std::string_view target_kind;
  std::string_view target_key;
};
constexpr std::array<OrderedCommand, 4> ordered_commands{{
    {"terminal_write", "terminal", "id"},
    {"terminal_resize", "terminal", "id"},
    {"dbc_session_run", "console session", "tab"},
    {"dbc_redis_console", "redis console", "id"},
}};

// The target an ordered command acts on, or none: then it runs at once (also when the argument is
// missing or no text, which the body reports).
std::optional<std::string> target_of(const Command& command, const Call& call) {
  auto ordered = std::ranges::find(ordered_commands, command.name, &OrderedCommand::command);
  if (ordered == ordered_commands.end() || !call.arguments.is_object()) return std::nullopt;
  auto id = call.arguments.find(ordered->target_key);
  if (id == call.arguments.end() || !id->is_string()) return std::nullopt;
  std::string target(ordered->target_kind);
  target.append(1, '\0').append(id->get_ref<const std::string&>());
  return target;
}

// The arguments that are sent as bytes and never placed in a script, so a NUL in them is data:
// keystrokes (Ctrl+Space types one), a file's text, and the page's own error reports.
struct ByteArgument {
  std::string_view command;
  std::string_view key;
};
constexpr std::array<ByteArgument, 4> byte_arguments{{
    {"terminal_write", "data"},
    {"file_write", "text"},
    {"save_text_file", "text"},
    {"frontend_error", "message"},
}};

std::optional<std::string> nul_refusal(const Args& args, std::string_view command) {
  std::array<std::string_view, byte_arguments.size()> keys{};
  std::size_t count = 0;
  for (const auto& byte : byte_arguments)
    if (byte.command == command) keys[count++] = byte.key;
  return args.nul_refusal(std::span(keys.data(), count));
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  std::string text = "Command ";
  if (name.size() <= json::quoted_head_bytes)
    text.append(name);
  else
    text.append(json::quoted_head(name));
  text.append(" not found");
  return text;
}

void run_command(const Command& command, Invocation& invocation, app::AppContext& app) {
  // A key given twice would be read as one of its values, and neither is surely what was meant.
  // A text with a NUL would reach a server cut short; it is refused here, where its field is known.
  const Args args(command.name, invocation.arguments, app.front_end);
  auto refused = args.repeated_key();
  if (!refused) refused = nul_refusal(args, command.name);
  if (refused) {
    invocation.reply(false, Json(*refused));
    return;
  }
  Call call{command.name, std::move(invocation.arguments), app};
  if (command.mode == Mode::sync) {
    auto reply = run_sync(command, call);
    send(invocation, reply);
  } else if (auto target = target_of(command, call)) {
    target_queues().run(std::move(*target), Pending{command, std::move(invocation), std::move(call)});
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
