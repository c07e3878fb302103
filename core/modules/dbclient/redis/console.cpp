/*
 * Checks a typed console line, runs it and turns the outcome into one entry to show.
 * redis_console_line must accept a line before redis_console_run gets it, because the run itself
 * checks nothing. The guard gives two kinds of answer: a blocked line is refused here, while a
 * confirmation text is only handed to the caller, who has to ask the user.
 */
#include "core/modules/dbclient/redis/console.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

// The root locale makes the result independent of the machine's language: Turkish rules would turn
// the i of "monitor" into a dotted capital, and the comparison with the command names would fail.
std::string upper_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

json::Document optional_text(const std::optional<std::string>& text) {
  return text ? json::Document(*text) : json::Document(nullptr);
}

// Commands that turn the client into a stream of pushed messages: the console's one-shot run
// would wait for its time limit and show nothing.
constexpr std::array<std::string_view, 6> streaming_commands{"SYNC",      "PSYNC",      "MONITOR",
                                                             "SUBSCRIBE", "PSUBSCRIBE", "SSUBSCRIBE"};

}  // namespace

RedisCommandCheck redis_command_guard(std::string_view line) {
  // The line must be trimmed already, as a leading blank would give an empty word. Without a
  // blank, find returns npos and substr takes the whole line; "flushall async" gives FLUSHALL.
  const std::string word = upper_case(line.substr(0, line.find(' ')));
  RedisCommandCheck check;
  for (auto streaming : streaming_commands)
    if (word == streaming)
      check.blocked = text::fill("{} keeps the connection open and cannot be used in this console.", word);
  if (word == "FLUSHDB")
    check.confirm = "FLUSHDB deletes every key in the selected database.";
  else if (word == "FLUSHALL")
    check.confirm = "FLUSHALL deletes every key in every database on this Redis server.";
  else if (word == "CONFIG")
    check.confirm = "CONFIG reads or changes the running server configuration.";
  else if (word == "SHUTDOWN")
    check.confirm = "SHUTDOWN stops the Redis server.";
  return check;
}

json::Document redis_command_check_to_json(const RedisCommandCheck& check) {
  json::Document out = json::Document::object();
  out["blocked"] = optional_text(check.blocked);
  out["confirm"] = optional_text(check.confirm);
  return out;
}

json::Document redis_console_entry_to_json(const RedisConsoleEntry& entry) {
  json::Document out = json::Document::object();
  out["command"] = entry.command;
  out["reply"] = entry.reply;
  out["isError"] = entry.is_error;
  out["ms"] = entry.ms;
  return out;
}

std::expected<std::string, std::string> redis_console_line(std::string_view line) {
  const std::string trimmed(text::trim_unicode(line));
  // Trimming has removed line feeds at the ends, so one that remains separates two commands.
  if (trimmed.empty() || trimmed.find('\n') != std::string::npos)
    return std::unexpected(std::string("Enter one command."));
  if (auto blocked = redis_command_guard(trimmed).blocked) return std::unexpected(std::move(*blocked));
  return trimmed;
}

RedisConsoleEntry redis_console_entry(std::string line, const RedisCliOutput& output) {
  RedisConsoleEntry entry;
  entry.command = std::move(line);
  entry.ms = output.ms;
  // A failed run takes precedence over any reply text, and the time it took is still shown.
  if (output.error) {
    entry.reply = *output.error;
    entry.is_error = true;
    return entry;
  }
  // A run without texts is read as empty text, which gives an empty status and not an error.
  const RedisReply reply = parse_redis_reply(output.texts.empty() ? std::string_view() : output.texts.front());
  entry.reply = format_redis_reply(reply);
  // An error that the server replied with marks the entry too, although the run itself succeeded.
  entry.is_error = reply.is_error();
  return entry;
}

// Kept alive by the caller: target.
runtime::Task<RedisConsoleEntry> redis_console_run(const DbTarget& target, std::string line, std::uint32_t dbn) {
  // `line` has to stay intact here, since it is moved into the entry only after the run.
  auto run = redis_cli_exec(target, {line}, std::chrono::seconds(60), dbn);
  const RedisCliOutput output = co_await std::move(run);
  co_return redis_console_entry(std::move(line), output);
}

}  // namespace quarn::dbclient
