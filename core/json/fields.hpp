#pragma once
// Reading typed fields and records from a Document, with one set of messages for the system:
//   missing field `id`
//   duplicate field `id`
//   invalid type: string "22", expected u16
//   invalid value: integer `65536`, expected u16
//   unknown variant `Agent`, expected one of `Password`, `SSH Private Key`, `SSH Agent`
//
// A record type T gets read by giving a RecordReader its fields, each bound to a member; a type
// of its own (an enumeration, a nested record) is read by a function
//   std::expected<void, std::string> decode(const json::Document&, T&)
// in T's namespace, which the templates below find by argument-dependent lookup.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::json {

using Status = std::expected<void, std::string>;

// What a value is, as the messages name it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", sequence, map.
std::string describe(const Document& value);

// A message repeats at most the head of a text it was sent: the answer goes back to the page and
// into the activity log, and a wrong value may be hundreds of megabytes. A cut text reads
// "head…" (N bytes).
inline constexpr std::size_t quoted_head_bytes = 40;
std::string quoted_head(std::string_view text);

std::string invalid_type(const Document& found, std::string_view expected);
std::string invalid_value(const Document& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> accepted);

Status decode(const Document& value, std::string& out);
Status decode(const Document& value, bool& out);
Status decode(const Document& value, double& out);
Status decode(const Document& value, std::int64_t& out);
Status decode(const Document& value, std::uint64_t& out);
Status decode(const Document& value, std::uint16_t& out);
Status decode(const Document& value, std::uint32_t& out);
Status decode(const Document& value, Value& out);

// An optional value: null reads as absent.
template <class T>
Status decode(const Document& value, std::optional<T>& out);
template <class T>
Status decode(const Document& value, std::vector<T>& out);
// A map from key text to values, ordered by key; a repeated key keeps its later value.
template <class T>
Status decode(const Document& value, std::map<std::string, T>& out);

template <class T>
Status decode(const Document& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto done = decode(value, inner); !done) return done;
  out = std::move(inner);
  return {};
}

template <class T>
Status decode(const Document& value, std::vector<T>& out) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto done = decode(element, item); !done) return done;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Status decode(const Document& value, std::map<std::string, T>& out) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, T> entries;
  for (const auto& [key, element] : value.items()) {
    T item{};
    if (auto done = decode(element, item); !done) return done;
    entries.insert_or_assign(key, std::move(item));
  }
  out = std::move(entries);
  return {};
}

// An enumeration written as one of its texts. Also accepts the generic form of an enumeration
// value, an object with one member named by a text and holding null. The result is the index of
// the text in `texts`.
std::expected<std::size_t, std::string> decode_variant(const Document& value,
                                                       std::span<const std::string_view> texts,
                                                       std::string_view enum_name);

// Reads one object into bound members. Members are taken in document order; a bound key given
// twice is refused, an unbound key is kept in the extra map (a later occurrence replacing an
// earlier one); after the object, a missing required key is refused, the first in binding order.
class RecordReader {
 public:
  // `type_name` is how type errors name the record, e.g. "struct Server".
  explicit RecordReader(std::string_view type_name) : type_name_(type_name) {}

  template <class T>
  RecordReader& field(std::string_view key, T& member) {
    return bind(key, false, [&member](const Document& value) { return decode(value, member); });
  }

  template <class T>
  RecordReader& required(std::string_view key, T& member) {
    return bind(key, true, [&member](const Document& value) { return decode(value, member); });
  }

  // Reads `object`; unbound keys go to `extra`, or are ignored when it is null.
  Status read(const Document& object, Object* extra);

 private:
  struct Binding {
    std::string_view key;
    bool required;
    std::function<Status(const Document&)> decode;
  };

  RecordReader& bind(std::string_view key, bool required,
                     std::function<Status(const Document&)> decode);

  std::string_view type_name_;
  std::vector<Binding> bindings_;
};

// Appends the extra keys after a record's own keys, in the map's (ascending byte) order.
void append_extra(Document& object, const Object& extra);

}  // namespace quarn::json
