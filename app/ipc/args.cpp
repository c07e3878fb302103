/*
 * Turns the JSON arguments of one command into C++ values, or into the text that says why one does
 * not fit. The typed readers share one path: find looks the key up, a missing key or a wrong kind
 * of value becomes a failure through missing, invalid or invalid_type, and anything else is
 * returned as a copy. Nothing throws for a bad argument, since the failure travels in the
 * std::expected. repeated_key and nul_refusal judge the arguments as a whole and give a text only
 * when there is something to refuse. An Args only borrows the command name, the document and the
 * front end, so those must outlive it.
 */
#include "app/ipc/args.hpp"

#include "core/json/fields.hpp"
#include "core/text/shell_quote.hpp"

#include <algorithm>
#include <set>

namespace quarn::ipc {

std::string unexpected_json(const json::Document& value) {
  using Type = json::Document::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return "boolean `" + value.dump() + "`";
    case Type::number_integer:
    case Type::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Type::number_float:
      return "floating point `" + value.dump() + "`";
    case Type::string:
      // Only the head of a string is quoted, so a huge argument does not become a huge message.
      return "string " + json::quoted_head(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    default:
      return "bytes";
  }
}

namespace {

// Where the first NUL under `value` is, written as the request names it: `name`, `rules[2].port`.
std::optional<std::string> nul_path(const json::Document& value, const std::string& path) {
  if (value.is_string())
    return text::holds_nul(value.get_ref<const std::string&>()) ? std::optional(path) : std::nullopt;
  if (value.is_array()) {
    std::size_t index = 0;
    // Elements count from 0 and the index moves on with each one, so a NUL in the third element of
    // `rules` reads `rules[2]`.
    for (const auto& element : value)
      if (auto found = nul_path(element, path + "[" + std::to_string(index++) + "]")) return found;
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const json::Document::object_t&>()) {
      std::string inner = path + "." + key;
      // The key is tested before its value, so a NUL in the name itself is reported at that name.
      if (text::holds_nul(key)) return inner;
      if (auto found = nul_path(member, inner)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Args::nul_refusal(std::span<const std::string_view> byte_keys) const {
  if (!args_.is_object()) return std::nullopt;
  for (const auto& [key, value] : args_.get_ref<const json::Document::object_t&>()) {
    // Exemption goes by top-level key and covers all that lies under it; the same name deeper in
    // another argument is still checked.
    if (std::ranges::find(byte_keys, key) != byte_keys.end()) continue;
    auto path = text::holds_nul(key) ? std::optional(key) : nul_path(value, key);
    if (path) return invalid(key, text::nul_refusal("`" + *path + "`"));
  }
  return std::nullopt;
}

const json::Document* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::optional<std::string> Args::repeated_key() const {
  if (!args_.is_object()) return std::nullopt;
  // The views point into the keys of args_, which stay put during the loop, so no key is copied.
  std::set<std::string_view> seen;
  for (const auto& [key, value] : args_.get_ref<const json::Document::object_t&>())
    if (!seen.insert(key).second) return invalid(key, json::duplicate_field(key));
  return std::nullopt;
}

std::string Args::invalid(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(detail);
  return text;
}

std::string Args::invalid_type(std::string_view key, const json::Document& value,
                               std::string_view expected) const {
  std::string detail = "invalid type: " + unexpected_json(value) + ", expected ";
  detail.append(expected);
  return invalid(key, detail);
}

std::string Args::missing(std::string_view key) const {
  std::string detail = "command ";
  detail.append(command_).append(" missing required key ").append(key);
  return invalid(key, detail);
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  const json::Document* member = find(key);
  if (!member) return std::unexpected(missing(key));
  if (!member->is_string()) return std::unexpected(invalid_type(key, *member, "a string"));
  return member->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(
    std::string_view key) const {
  const json::Document* member = find(key);
  // An absent key and an explicit null both mean "not given"; an empty string is still a value.
  if (!member || member->is_null()) return std::optional<std::string>{};
  if (!member->is_string()) return std::unexpected(invalid_type(key, *member, "a string"));
  return member->get<std::string>();
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  const json::Document* member = find(key);
  if (!member) return std::unexpected(missing(key));
  if (!member->is_boolean()) return std::unexpected(invalid_type(key, *member, "a boolean"));
  return member->get<bool>();
}

std::expected<std::uint64_t, std::string> Args::unsigned_number(std::string_view key,
                                                               std::uint64_t max,
                                                               std::string_view type_name) const {
  const json::Document* member = find(key);
  if (!member) return std::unexpected(missing(key));
  // Tested before the wider integer case below, which is true for unsigned numbers too.
  if (member->is_number_unsigned() && member->get<std::uint64_t>() <= max)
    return member->get<std::uint64_t>();
  // What arrives here is whole but out of range: for u16, 70000 and -1 give "invalid value", while
  // 1.5 falls through to "invalid type".
  if (member->is_number_integer()) {
    return std::unexpected(
        invalid(key, "invalid value: " + unexpected_json(*member) + ", expected " +
                         std::string(type_name)));
  }
  return std::unexpected(invalid_type(key, *member, type_name));
}

std::expected<std::uint16_t, std::string> Args::u16(std::string_view key) const {
  auto value = unsigned_number(key, 0xFFFF, "u16");
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint16_t>(*value);
}

std::expected<std::uint32_t, std::string> Args::u32(std::string_view key) const {
  auto value = unsigned_number(key, 0xFFFFFFFF, "u32");
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

std::expected<std::int64_t, std::string> Args::i64(std::string_view key) const {
  const json::Document* member = find(key);
  if (!member) return std::unexpected(missing(key));
  // The parser keeps negative numbers as signed and the others as unsigned, so this line takes -5
  // and the next branch takes 5.
  if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
  if (member->is_number_unsigned()) {
    // Compared while still unsigned: 9223372036854775808 is one above INT64_MAX and would turn
    // negative if cast first.
    if (member->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(member->get<std::uint64_t>());
    return std::unexpected(
        invalid(key, "invalid value: " + unexpected_json(*member) + ", expected i64"));
  }
  return std::unexpected(invalid_type(key, *member, "i64"));
}

std::expected<ChannelSender, std::string> Args::channel(std::string_view key) const {
  const json::Document* member = find(key);
  if (!member) return std::unexpected(missing(key));
  // The object must hold `$channel` and nothing else; an extra member makes it no reference.
  if (member->is_object() && member->size() == 1 && member->contains("$channel")) {
    const auto& id = (*member)["$channel"];
    if (id.is_number_unsigned()) return ChannelSender(front_end_, id.get<std::uint64_t>());
  }
  // A short value is shown whole, a long one by its kind, such as "map".
  std::string shown = member->dump();
  if (shown.size() > json::quoted_head_bytes) shown = unexpected_json(*member);
  return std::unexpected(invalid(key, shown + " is not a channel reference ({\"$channel\": N})"));
}

}  // namespace quarn::ipc
