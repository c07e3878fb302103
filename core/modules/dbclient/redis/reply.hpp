#pragma once
// Redis replies as redis-cli prints them in its formatted (non-raw) mode: reading one reply's text,
// writing a reply back in that style for the console, reading a reply as a number or a text, and
// writing a command as one input line that redis-cli splits back into the same bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::dbclient {

struct RedisReply {
  enum class Kind { null, integer, string, status, error, array };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  std::string text;   // string, status and error replies
  bool valid = true;  // string replies: the value's bytes were valid UTF-8 (else `text` is lossy)
  std::vector<RedisReply> elements;

  static RedisReply nil() { return {}; }
  static RedisReply of_integer(std::int64_t value) { return {Kind::integer, value, {}, true, {}}; }
  static RedisReply of_string(std::string text, bool valid = true) {
    return {Kind::string, 0, std::move(text), valid, {}};
  }
  static RedisReply of_status(std::string text) { return {Kind::status, 0, std::move(text), true, {}}; }
  static RedisReply of_error(std::string text) { return {Kind::error, 0, std::move(text), true, {}}; }
  static RedisReply of_array(std::vector<RedisReply> elements) {
    return {Kind::array, 0, {}, true, std::move(elements)};
  }

  bool is_error() const { return kind == Kind::error; }
  // A string reply whose bytes were not valid UTF-8.
  bool is_binary_string() const { return kind == Kind::string && !valid; }
  bool operator==(const RedisReply&) const = default;
};

// Never fails: what it does not recognise is a status reply holding the lines.
RedisReply parse_redis_reply(std::string_view text);
// Callers pass an empty indent; nested array elements get theirs from their parent's label.
std::string format_redis_reply(const RedisReply& reply, std::string_view indent = {});

// The integer, or a string reply's text read as a signed decimal.
std::optional<std::int64_t> redis_reply_int(const RedisReply& reply);
// An integer as decimal, a string's or a status's text; none for null, error and array.
std::optional<std::string> redis_reply_text(const RedisReply& reply);

// {"kind": ..., "value": ...} as the front end reads it.
json::Document redis_reply_to_json(const RedisReply& reply);

// The command name unchanged, every further argument as one double-quoted word in which bytes
// outside printable ASCII are \xHH escapes.
std::string redis_command_line(const std::vector<std::string>& args);

}  // namespace quarn::dbclient
