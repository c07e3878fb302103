/*
 * Builds the list of ufw rules from two sources: tuple lines of the rule files, which hold the
 * exact fields, and the numbered listing, which holds positions and display texts. ufw_rule_list
 * parses the tuples of both families and, when ufw is active and the sources line up, copies the
 * listing's numbers onto them. If they do not line up, rule_from_numbered rebuilds the rules from
 * the listing by way of parse_ufw_column and marks them inexact. For an inactive ufw the tuples
 * stand alone, without numbers.
 */
#include "core/modules/firewall/ufw_rules.hpp"

#include <re2/re2.h>

#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/text/hex_digit.hpp"
#include "core/text/utf8.hpp"

namespace quarn::firewall {

namespace {

// ufw keeps comments hex-encoded; text that is not whole hex pairs stays as it is.
std::string decode_comment(std::string_view text) {
  // "737368" decodes to "ssh"; an odd length or one character that is not hex returns the whole
  // text undecoded.
  if (text.size() % 2 != 0) return std::string(text);
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = text::hex_digit_value(text[i]);
    const int low = text::hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::string(text);
    bytes += static_cast<char>(high * 16 + low);
  }
  return text::lossy_utf8_text(bytes);
}

std::optional<RuleAction> action_of(std::string_view word) {
  if (word == "allow") return RuleAction::allow;
  if (word == "deny") return RuleAction::deny;
  if (word == "reject") return RuleAction::reject;
  if (word == "limit") return RuleAction::limit;
  return std::nullopt;
}

// Tuple words are separated by spaces, so a space inside a name arrives as %20: "My%20App" becomes
// "My App". Other percent sequences stay as they are.
std::string app_name(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word.substr(i, 3) == "%20") {
      out += ' ';
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    // Moves past the inserted text, so a replacement that contains the searched text is not
    // replaced again. The searched text must not be empty.
    at += with.size();
  }
  return text;
}

// An optional sign and decimal digits that fit a signed 64-bit number.
bool whole_number(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (text.starts_with('+') || negative) text.remove_prefix(1);
  // parse_unsigned accepts a "+" of its own, so a second sign such as in "++5" has to be refused
  // here.
  if (text.empty() || text.starts_with('+')) return false;
  return parse_unsigned(text, negative ? 9223372036854775808ULL : 9223372036854775807ULL)
      .has_value();
}

bool is_ipv4_head(std::string_view text) {
  auto bytes = ip_address_bytes(text.substr(0, text.find('/')));
  return bytes && bytes->size() == 4;
}

}  // namespace

// Gives both families one spelling for "everywhere"; without it an IPv4 rule and its IPv6 twin
// would have different keys in rule_key.
std::string any_address(std::string_view address) {
  if (address == "0.0.0.0/0" || address == "::/0") return "any";
  return std::string(address);
}

std::vector<FirewallRule> parse_ufw_tuples(std::string_view body, RuleFamily family) {
  static constexpr std::string_view marker = "### tuple ###";
  std::vector<FirewallRule> rules;
  for (std::string_view line : split_at(body, '\n')) {
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    auto words = split_words(line.substr(at + marker.size()));
    FirewallRule rule = default_rule();
    rule.family = family;
    rule.exact = true;
    // Taken off before the count below, which would otherwise see one word too many.
    if (!words.empty() && words.back().size() >= 8 && words.back().starts_with("comment=")) {
      rule.comment = decode_comment(words.back().substr(8));
      words.pop_back();
    }
    if (words.size() != 7 && words.size() != 9) continue;
    std::string_view action = words[0];
    bool routed = false;
    // "route:allow_log-all" comes apart into a forwarded rule, logging "log-all" and action
    // "allow".
    if (action.starts_with("route:")) {
      routed = true;
      action.remove_prefix(6);
    }
    if (const size_t underscore = action.find('_'); underscore != std::string_view::npos) {
      rule.logging = std::string(action.substr(underscore + 1));
      action = action.substr(0, underscore);
    }
    auto parsed = action_of(action);
    // A dropped line can make the count differ from the listing, in which case ufw_rule_list uses
    // the listing instead.
    if (!parsed) continue;
    rule.action = *parsed;
    rule.proto = std::string(words[1]);
    rule.to_ports = std::string(words[2]);
    rule.to_addr = any_address(words[3]);
    rule.from_ports = std::string(words[4]);
    rule.from_addr = any_address(words[5]);
    if (words.size() == 9) {
      if (words[6] != "-") rule.to_app = app_name(words[6]);
      if (words[7] != "-") rule.from_app = app_name(words[7]);
    }
    // The last word can name two interfaces: "in_eth0!out_eth1" on a routed rule sets iface_in to
    // eth0 and iface_out to eth1. The pieces leave a routed rule's direction alone, as it is set
    // after the loop.
    for (std::string_view piece : split_words(words.back(), '!')) {
      if (piece.size() <= 1) continue;
      if (piece.starts_with("in")) {
        if (!routed) rule.direction = RuleDirection::in;
        if (piece.starts_with("in_")) rule.iface_in = std::string(piece.substr(3));
      } else if (piece.size() >= 3 && piece.starts_with("out")) {
        if (!routed) rule.direction = RuleDirection::out;
        if (piece.starts_with("out_")) rule.iface_out = std::string(piece.substr(4));
      }
    }
    if (routed) rule.direction = RuleDirection::fwd;
    rules.push_back(std::move(rule));
  }
  return rules;
}

// A column holds ports, an address, an address followed by ports or an app, or an app name.
// "22/tcp (v6) on eth0" gives interface eth0, the IPv6 mark, ports 22 and protocol tcp. The
// interface is cut off first because its pattern is tied to the end of the text.
UfwColumn parse_ufw_column(std::string_view input) {
  static const RE2 iface_suffix(R"(\s+on\s+(\S+)$)");
  static const RE2 port_spec(R"(^[0-9]+(?:[,:][0-9]+)*(?:/[a-z0-9]+)?$)");
  UfwColumn column;
  std::string text(text::trim_unicode(input));
  re2::StringPiece match[2];
  if (iface_suffix.Match(text, 0, text.size(), RE2::UNANCHORED, match, 2)) {
    column.iface = std::string(match[1].data(), match[1].size());
    text = text.substr(0, static_cast<size_t>(match[0].data() - text.data()));
  }
  if (text.find("(v6)") != std::string::npos) {
    column.ipv6 = true;
    text = std::string(text::trim_unicode(replace_all(text, "(v6)", "")));
  }
  auto words = split_words(text);
  if (words.empty()) return column;
  // Text that is not a port specification is taken whole as an app name, and only then is the
  // protocol found beside the address used.
  auto port_part = [&](const std::string& part, std::optional<std::string> found_proto) {
    if (RE2::FullMatch(part, port_spec)) {
      const size_t slash = part.find('/');
      column.ports = part.substr(0, slash);
      if (slash != std::string::npos) column.proto = part.substr(slash + 1);
    } else {
      column.app = part;
      column.proto = std::move(found_proto);
    }
  };
  auto joined = [](const std::vector<std::string_view>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
      if (i > from) out += ' ';
      out += parts[i];
    }
    return out;
  };
  // The whole text is handed on, so an app name that begins with a number, such as "3 Tier", fails
  // the full match and is still stored as an app.
  if (RE2::FullMatch(std::string(words[0]), port_spec)) {
    port_part(joined(words, 0), std::nullopt);
    return column;
  }
  // Cut by hand because split_words drops empty pieces, and the address must be put together again
  // exactly.
  std::vector<std::string_view> slashes;
  {
    size_t start = 0;
    const std::string_view first = words[0];
    while (true) {
      const size_t end = first.find('/', start);
      slashes.push_back(first.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                           : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  std::optional<std::string> proto;
  if (slashes.size() >= 2 && !whole_number(slashes.back())) {
    proto = std::string(slashes.back());
    slashes.pop_back();
  }
  std::string address;
  for (size_t i = 0; i < slashes.size(); ++i) {
    if (i > 0) address += '/';
    address += slashes[i];
  }
  const bool is_address =
      address == "Anywhere" || is_ipv4_head(address) || is_ipv6_address(address);
  // Uses the original words, so an app name with a slash is kept uncut.
  if (!is_address) {
    port_part(joined(words, 0), std::nullopt);
    return column;
  }
  column.addr = address == "Anywhere" ? "any" : address;
  if (is_ipv6_address(address)) column.ipv6 = true;
  if (words.size() == 1) {
    column.proto = std::move(proto);
    return column;
  }
  port_part(joined(words, 1), std::move(proto));
  return column;
}

FirewallRule rule_from_numbered(const NumberedRule& line) {
  FirewallRule rule = default_rule();
  const UfwColumn to = parse_ufw_column(line.to);
  const UfwColumn from = parse_ufw_column(line.from);
  rule.action = line.action;
  rule.direction = line.direction;
  // The destination's protocol wins over the source's; with neither, the rule covers any.
  rule.proto = to.proto ? *to.proto : from.proto ? *from.proto : "any";
  rule.to_addr = to.addr;
  rule.to_ports = to.ports;
  rule.to_app = to.app;
  rule.from_addr = from.addr;
  rule.from_ports = from.ports;
  rule.from_app = from.app;
  // An incoming rule looks for its interface in the destination column first, an outgoing rule in
  // the source column first. A forwarded rule has one on each side, so neither column stands in
  // for the other.
  switch (line.direction) {
    case RuleDirection::in:
      rule.iface_in = to.iface ? to.iface : from.iface;
      break;
    case RuleDirection::out:
      rule.iface_out = from.iface ? from.iface : to.iface;
      break;
    case RuleDirection::fwd:
      rule.iface_in = from.iface;
      rule.iface_out = to.iface;
      break;
  }
  rule.logging = line.log;
  rule.comment = line.comment;
  rule.family = to.ipv6 || from.ipv6 ? RuleFamily::v6 : RuleFamily::v4;
  rule.number = line.number;
  rule.display_to = line.to;
  rule.display_from = line.from;
  // Tells build_rule_pairs that an app with ports "any" has unread ports.
  rule.exact = false;
  return rule;
}

std::vector<FirewallRule> ufw_rule_list(const std::vector<NumberedRule>& listing,
                                        std::string_view tuples4, std::string_view tuples6,
                                        bool active) {
  std::vector<FirewallRule> tuples = parse_ufw_tuples(tuples4, RuleFamily::v4);
  // IPv4 comes before IPv6 because the comparison below goes by index and the listing has that
  // order.
  for (auto& rule : parse_ufw_tuples(tuples6, RuleFamily::v6)) tuples.push_back(std::move(rule));
  if (!active) return tuples;
  // For an active ufw an empty listing counts as no rules, even if the files hold tuples.
  if (listing.empty()) return {};
  bool agree = tuples.size() == listing.size();
  // Only action and direction are compared, and the loop ends at the first difference.
  for (size_t i = 0; agree && i < tuples.size(); ++i)
    agree = tuples[i].action == listing[i].action && tuples[i].direction == listing[i].direction;
  if (agree) {
    for (size_t i = 0; i < tuples.size(); ++i) {
      tuples[i].number = listing[i].number;
      tuples[i].display_to = listing[i].to;
      tuples[i].display_from = listing[i].from;
      // The listing's comment fills in only where the tuple has none.
      if (tuples[i].comment.empty()) tuples[i].comment = listing[i].comment;
    }
    return tuples;
  }
  // A single mismatch discards all tuples, since a number copied onto the wrong rule would make a
  // deletion by number hit another one.
  std::vector<FirewallRule> rebuilt;
  rebuilt.reserve(listing.size());
  for (const auto& line : listing) rebuilt.push_back(rule_from_numbered(line));
  return rebuilt;
}

}  // namespace quarn::firewall
