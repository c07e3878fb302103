#pragma once
// Decoding of a command's arguments from the request's JSON object, with the failure texts the
// page shows: "invalid args `key` for command `name`: detail". The object is the strict reader's
// Document: the dispatcher has refused a key given twice at its top level, and a record's reader
// sees the record's members as written, repeated keys and all.
#include "app/ipc/channel.hpp"
#include "core/json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::ipc {

class Args {
 public:
  Args(std::string_view command, const json::Document& args, FrontEnd& front_end)
      : command_(command), args_(args), front_end_(front_end) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Whole numbers in range; a negative, fractional or too large number fails.
  std::expected<std::uint16_t, std::string> u16(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  // A whole number in the signed 64-bit range; a fraction fails.
  std::expected<std::int64_t, std::string> i64(std::string_view key) const;
  std::expected<ChannelSender, std::string> channel(std::string_view key) const;

  // The refusal of the first key given twice, in the order written ("duplicate field `key`").
  std::optional<std::string> repeated_key() const;
  // The refusal of the first text holding a NUL, at any depth, naming where it is; the keys of
  // `byte_keys` carry input that is sent as bytes (keystrokes, a file's content) and may hold one.
  std::optional<std::string> nul_refusal(std::span<const std::string_view> byte_keys) const;

  // A record read by its own reader (called with the member's Document, repeated keys and all),
  // whose message becomes the detail.
  template <class T, class Reader>
  std::expected<T, std::string> record(std::string_view key, const Reader& reader) const {
    const json::Document* member = find(key);
    if (!member) return std::unexpected(missing(key));
    std::expected<T, std::string> value = reader(*member);
    if (!value) return std::unexpected(invalid(key, value.error()));
    return value;
  }

 private:
  const json::Document* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view detail) const;
  std::string invalid_type(std::string_view key, const json::Document& value,
                           std::string_view expected) const;

  std::expected<std::uint64_t, std::string> unsigned_number(std::string_view key, std::uint64_t max,
                                                           std::string_view type_name) const;

  std::string_view command_;
  const json::Document& args_;
  FrontEnd& front_end_;
};

// How the JSON reader names a value it did not expect: "null", "string \"x\"", "map", ...
std::string unexpected_json(const json::Document& value);

}  // namespace quarn::ipc
