#pragma once
// The Redis console: which typed lines are refused (they keep the connection open) or need the
// user's confirmation, and one typed line run through redis-cli as typed, its reply formatted in
// redis-cli's own style.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/modules/dbclient/redis/runner.hpp"

namespace quarn::dbclient {

struct RedisCommandCheck {
  std::optional<std::string> blocked;
  std::optional<std::string> confirm;
  bool operator==(const RedisCommandCheck&) const = default;
};

struct RedisConsoleEntry {
  std::string command;
  std::string reply;
  bool is_error = false;
  double ms = 0;
};

// By the line's first word (up to the first blank), upper-cased.
RedisCommandCheck redis_command_guard(std::string_view line);
json::Document redis_command_check_to_json(const RedisCommandCheck& check);
json::Document redis_console_entry_to_json(const RedisConsoleEntry& entry);

// The trimmed line when the console may run it, else the sentence that refuses it.
std::expected<std::string, std::string> redis_console_line(std::string_view line);

// Runs a line that redis_console_line accepted, as typed (60 s); a failed run is an error entry.
runtime::Task<RedisConsoleEntry> redis_console_run(const DbTarget& target, std::string line, std::uint32_t dbn);

// The entry of a finished run (for the tests of its reading).
RedisConsoleEntry redis_console_entry(std::string line, const RedisCliOutput& output);

}  // namespace quarn::dbclient
