/*
 * Decodes JSON documents into plain C++ values and words the errors for those that do not fit. The
 * scalar decoders check the stored type first and then the range, and assign their output only on
 * success. `RecordReader` matches an object's keys to bound fields and runs their decoders,
 * passing on the first failure. The message helpers build on `describe`, so that errors name the
 * offending value in one style.
 */
#include "core/json/fields.hpp"

#include <limits>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"

namespace quarn::json {

// Scalars are shown with their value, but arrays and objects only by kind, which keeps messages
// short whatever the input holds.
std::string describe(const Document& value) {
  switch (value.type()) {
    case Document::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Document::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Document::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Document::value_t::number_float:
      return "floating point `" + format_double(value.get<double>()) + "`";
    case Document::value_t::string:
      return "string " + quoted_head(value.get_ref<const std::string&>());
    case Document::value_t::array:
      return "sequence";
    case Document::value_t::object:
      return "map";
    default:
      return "null";
  }
}

std::string quoted_head(std::string_view text) {
  // Going through the JSON writer adds the surrounding quotes and escapes control characters, so a
  // message stays on one line.
  if (text.size() <= quoted_head_bytes) return write(Document(std::string(text)), Layout::Compact);
  std::size_t end = quoted_head_bytes;
  // Cut before a continuation byte, so the head stays whole UTF-8 characters.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string head = write(Document(std::string(text.substr(0, end))), Layout::Compact);
  // The last character of `head` is the closing quote, so inserting at size minus one puts the
  // ellipsis inside the quotes. The byte count that follows is that of the whole text, not of the
  // head.
  head.insert(head.size() - 1, "\u2026");
  return head + " (" + std::to_string(text.size()) + " bytes)";
}

std::string invalid_type(const Document& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Document& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> accepted) {
  std::string message = "unknown variant `";
  // A short name goes between the backticks as it is; a long one is cut by `quoted_head` and so
  // also brings its own quotes and byte count.
  if (found.size() <= quoted_head_bytes)
    message += found;
  else
    message += quoted_head(found);
  message += "`, expected one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(accepted[i]) + "`";
  }
  return message;
}

Status decode(const Document& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
  return {};
}

Status decode(const Document& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Status decode(const Document& value, double& out) {
  // Integers pass as well: 3 is read as 3.0.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  out = value.get<double>();
  return {};
}

Status decode(const Document& value, std::int64_t& out) {
  // Unsigned must be tested first, because `is_number_integer` is also true for unsigned numbers
  // and the range check would then be bypassed.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 9223372036854775807 is accepted; one more is refused, where the cast below would make it
    // negative.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(value, "i64"));
    }
    out = static_cast<std::int64_t>(number);
    return {};
  }
  if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "i64"));
  out = value.get<std::int64_t>();
  return {};
}

Status decode(const Document& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  // A number stored as signed, such as -1, has the right type but not an accepted value, so it
  // gets "invalid value"; 1.5 or a string falls through to "invalid type".
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
  return std::unexpected(invalid_type(value, "u64"));
}

Status decode(const Document& value, std::uint16_t& out) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 65535 passes and 70000 fails with "invalid value: integer `70000`, expected u16". Without
    // the check the cast would wrap 70000 to 4464.
    if (number > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(invalid_value(value, "u16"));
    }
    out = static_cast<std::uint16_t>(number);
    return {};
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u16"));
  return std::unexpected(invalid_type(value, "u16"));
}

Status decode(const Document& value, std::uint32_t& out) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The largest accepted number is 4294967295.
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(invalid_value(value, "u32"));
    }
    out = static_cast<std::uint32_t>(number);
    return {};
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
  return std::unexpected(invalid_type(value, "u32"));
}

// Takes a value of any kind, so this overload reports no error itself.
Status decode(const Document& value, Value& out) {
  out = to_value(value);
  return {};
}

// Returns the position of the name in `texts`, which callers cast to their enum, so the order of
// `texts` is part of the contract. The comparison is exact, including case.
std::expected<std::size_t, std::string> decode_variant(const Document& value,
                                                       std::span<const std::string_view> texts,
                                                       std::string_view enum_name) {
  const Document* name = &value;
  Document key;
  // An object with a single key and a null value stands for that key: {"task": null} reads like
  // "task". The size is tested before `begin` is dereferenced, since an empty object has no first
  // element.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    key = value.begin().key();
    name = &key;
  }
  if (!name->is_string()) {
    // Describes the original value, so an object of another shape is reported as a map.
    return std::unexpected(invalid_type(value, "enum " + std::string(enum_name)));
  }
  const auto& text = name->get_ref<const std::string&>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return std::unexpected(unknown_variant(text, texts));
}

RecordReader& RecordReader::bind(std::string_view key, bool required,
                                 std::function<Status(const Document&)> decode) {
  bindings_.push_back(Binding{key, required, std::move(decode)});
  return *this;
}

// Walks the object once in its own order, then looks for required fields that never appeared. A
// bad value is therefore reported before a missing field. Members decoded before a failure keep
// their new values, so callers should discard the record on error.
Status RecordReader::read(const Document& object, Object* extra) {
  if (!object.is_object()) return std::unexpected(invalid_type(object, type_name_));
  std::vector<bool> seen(bindings_.size(), false);
  Object extras;
  for (const auto& [key, value] : object.items()) {
    std::size_t index = 0;
    while (index < bindings_.size() && bindings_[index].key != key) ++index;
    if (index == bindings_.size()) {
      // Unknown keys are kept only if the caller asked for them; either way they are no error.
      if (extra) extras[key] = to_value(value);
      continue;
    }
    if (seen[index]) return std::unexpected(duplicate_field(key));
    // Marks presence, not content: a key with a null value counts as seen, and its decoder decides
    // whether null is acceptable.
    seen[index] = true;
    if (auto done = bindings_[index].decode(value); !done) return done;
  }
  // Runs in binding order, so with several fields missing the one bound first is named.
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    if (bindings_[i].required && !seen[i]) {
      return std::unexpected(missing_field(bindings_[i].key));
    }
  }
  // Assigned only after the whole record was read. It replaces what `extra` held, even when no
  // unknown key was found.
  if (extra) *extra = std::move(extras);
  return {};
}

// Puts keys collected by `RecordReader::read` back into an object. A key that `object` already has
// is overwritten by the one from `extra`.
void append_extra(Document& object, const Object& extra) {
  for (const auto& [key, value] : extra) {
    object[key] = to_document(value);
  }
}

}  // namespace quarn::json
