/*
 * Turns JSON sent for firewall rules into FirewallRule values and checks that their text fields
 * are well formed. The two steps are separate: decoding settles types and enum names only, so a
 * decoded rule can still hold a port such as "99999" until validate_rule has looked at it. The
 * decode overloads pass failures back as an error and write their output only on success, while
 * validate_rule answers with a sentence for the user, or with nothing when the rule passes. The
 * word "any" is handled in validate_rule, since the port and address checks themselves refuse it.
 */
#include "core/modules/firewall/rule_input.hpp"

#include <re2/re2.h>

#include <charconv>

#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/text_parts.hpp"

namespace quarn::firewall {

namespace {

// Only the exact lower-case names; the generic one-member object form is not accepted here.
template <class E, size_t N>
json::Status decode_name(const json::Document& value, const std::string_view (&names)[N],
                         std::string_view enum_name, E& out) {
  // Refusing everything but a string here keeps the object form from reaching decode_variant,
  // which would take it.
  if (!value.is_string())
    return std::unexpected(json::invalid_type(value, "enum " + std::string(enum_name)));
  auto index = json::decode_variant(value, names, enum_name);
  if (!index) return std::unexpected(index.error());
  // The index becomes the enumerator directly, so each names array must list its names in the
  // order of its enum: "limit" is at index 3, which is RuleAction::limit. Reordering one without
  // the other would silently change what a rule does.
  out = static_cast<E>(*index);
  return {};
}

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

}  // namespace

json::Status decode(const json::Document& value, RuleAction& out) {
  static constexpr std::string_view names[] = {"allow", "deny", "reject", "limit"};
  return decode_name(value, names, "RuleAction", out);
}

json::Status decode(const json::Document& value, RuleDirection& out) {
  static constexpr std::string_view names[] = {"in", "out", "fwd"};
  return decode_name(value, names, "RuleDirection", out);
}

json::Status decode(const json::Document& value, RuleFamily& out) {
  static constexpr std::string_view names[] = {"v4", "v6", "both"};
  return decode_name(value, names, "RuleFamily", out);
}

json::Status decode(const json::Document& value, UfwPolicy& out) {
  static constexpr std::string_view names[] = {"allow", "deny", "reject", "disabled"};
  return decode_name(value, names, "UfwPolicy", out);
}

// A failed read leaves the caller's rule as it was, because the new one is built apart and moved
// in at the end.
json::Status decode(const json::Document& value, FirewallRule& out) {
  auto rule = rule_from_json(value);
  if (!rule) return std::unexpected(rule.error());
  out = std::move(*rule);
  return {};
}

std::expected<FirewallRule, std::string> rule_from_json(const json::Document& value) {
  FirewallRule rule = default_rule();
  json::RecordReader reader("struct FirewallRule");
  // The reader fills this local rule when read runs below, for both the object and the array form.
  reader.field("action", rule.action)
      .field("direction", rule.direction)
      .field("proto", rule.proto)
      .field("toAddr", rule.to_addr)
      .field("toPorts", rule.to_ports)
      .field("fromAddr", rule.from_addr)
      .field("fromPorts", rule.from_ports)
      .field("toApp", rule.to_app)
      .field("fromApp", rule.from_app)
      .field("ifaceIn", rule.iface_in)
      .field("ifaceOut", rule.iface_out)
      .field("logging", rule.logging)
      .field("comment", rule.comment)
      .field("family", rule.family)
      .field("number", rule.number)
      .field("displayTo", rule.display_to)
      .field("displayFrom", rule.display_from)
      .field("exact", rule.exact);
  if (value.is_array()) {
    // The same fields in the same order, taken by position.
    static constexpr std::string_view keys[] = {
        "action",  "direction", "proto",   "toAddr",   "toPorts", "fromAddr",
        "fromPorts", "toApp",   "fromApp", "ifaceIn",  "ifaceOut", "logging",
        "comment", "family",    "number",  "displayTo", "displayFrom", "exact"};
    // Must come before the loop, which indexes keys by position; a shorter array is let through
    // and yields an object with the leading keys only.
    if (value.size() > std::size(keys))
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct FirewallRule with at most 18 elements");
    // Naming the elements lets one reader serve both forms: ["deny","in","tcp"] becomes action
    // "deny", direction "in", proto "tcp".
    json::Document object = json::Document::object();
    for (size_t i = 0; i < value.size(); ++i) object[std::string(keys[i])] = value[i];
    if (auto done = reader.read(object, nullptr); !done) return std::unexpected(done.error());
    return rule;
  }
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return rule;
}

// One rule that cannot be decoded fails the whole list, so a caller never gets a partial one.
std::expected<std::vector<FirewallRule>, std::string> rules_from_json(const json::Document& value) {
  std::vector<FirewallRule> rules;
  if (auto done = json::decode(value, rules); !done) return std::unexpected(done.error());
  return rules;
}

// Accepts single ports, ranges and comma lists mixed, as in "80,443,6000:6010". The pattern rules
// out empty items and spaces but would let "1:2:3" through, which the count of numbers per item
// then refuses.
bool valid_port_spec(std::string_view text) {
  static const RE2 shape(R"(^[0-9]+(?:[,:][0-9]+)*$)");
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), shape)) return false;
  for (std::string_view item : split_words(text, ',')) {
    const auto numbers = split_words(item, ':');
    if (numbers.empty() || numbers.size() > 2) return false;
    std::uint64_t values[2] = {0, 0};
    for (size_t i = 0; i < numbers.size(); ++i) {
      auto n = parse_unsigned(numbers[i], 65535);
      if (!n || *n < 1) return false;
      values[i] = *n;
    }
    // A range must rise: "6000:6010" passes, "80:80" and "90:80" do not.
    if (numbers.size() == 2 && values[0] >= values[1]) return false;
  }
  return true;
}

bool valid_address_spec(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos && text.find('/', slash + 1) != std::string_view::npos)
    return false;
  // Without a slash the position is npos, so this takes the whole text.
  const std::string_view address = text.substr(0, slash);
  auto bytes = ip_address_bytes(address);
  if (!bytes) return false;
  if (slash == std::string_view::npos) return true;
  const std::string_view prefix = text.substr(slash + 1);
  if (prefix.empty() || prefix.size() > 3) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  if (error != std::errc() || end != prefix.data() + prefix.size()) return false;
  // Refuses leading zeros, which from_chars accepts: "024" parses as 24 and no longer matches its
  // own text.
  if (std::to_string(value) != prefix) return false;
  return value <= bytes->size() * 8;
}

// Stops at the first problem and reports only that one. An empty or upper-case protocol is
// refused, while "any" fits the pattern like any other name.
std::optional<std::string> validate_rule(const FirewallRule& rule) {
  static const RE2 protocol(R"(^[a-z0-9]+$)");
  static const RE2 interface_name(R"(^[A-Za-z0-9_.:@\-]{1,15}$)");
  if (!RE2::FullMatch(rule.proto, protocol)) return in_quotes(rule.proto) + " is not a protocol.";
  for (const std::string* ports : {&rule.to_ports, &rule.from_ports})
    if (*ports != "any" && !valid_port_spec(*ports))
      return in_quotes(*ports) + " is not a valid port, range or list. Ports are 1\u201365535.";
  for (const std::string* address : {&rule.to_addr, &rule.from_addr})
    if (*address != "any" && !valid_address_spec(*address))
      return in_quotes(*address) + " is not a valid IP address or CIDR network.";
  // An interface that is not set is skipped, but one set to an empty string is refused, as the
  // pattern needs at least one character.
  for (const auto* iface : {&rule.iface_in, &rule.iface_out})
    if (*iface && !RE2::FullMatch(**iface, interface_name))
      return in_quotes(**iface) + " is not a valid interface name.";
  if (!rule.logging.empty() && rule.logging != "log" && rule.logging != "log-all")
    return std::string("Unknown logging option.");
  if (rule.comment.find('\'') != std::string::npos)
    return std::string("ufw does not accept an apostrophe in a comment.");
  for (const auto* app : {&rule.to_app, &rule.from_app})
    if (*app && (*app)->find_first_of("'\n") != std::string::npos)
      return std::string("That application profile name is not valid.");
  return std::nullopt;
}

}  // namespace quarn::firewall
