/*
 * Turns rule records into sentences, identity strings and command lines for a list of rules.
 * build_rule_pairs ties the pieces together: it takes a rule_key of each rule, couples IPv4 rules
 * with IPv6 rules of the same key, and fills each pair from describe_rule, rule_id and
 * ufw_rule_command. rule_key leaves out family, number and comment, so that twins compare equal;
 * rule_id puts family and number back to tell them apart. The functions share no state and work on
 * their arguments alone.
 */
#include "core/modules/firewall/rule_text.hpp"

#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/ufw_command.hpp"

namespace quarn::firewall {

namespace {

constexpr std::string_view kEnDash = "\u2013";

// Replaces range colons only, so 80,6000:6007 keeps its tight comma here, whereas port_words
// spaces the list out.
std::string range_text(std::string_view spec) {
  std::string out;
  for (char c : spec) {
    if (c == ':')
      out += kEnDash;
    else
      out += c;
  }
  return out;
}

std::string_view action_words(RuleAction action) {
  switch (action) {
    case RuleAction::allow: return "Allow";
    case RuleAction::deny: return "Deny (silently drop)";
    case RuleAction::reject: return "Reject";
    case RuleAction::limit: return "Rate-limit";
  }
  return "Allow";
}

std::string_view direction_words(RuleDirection direction) {
  switch (direction) {
    case RuleDirection::in: return " incoming";
    case RuleDirection::out: return " outgoing";
    case RuleDirection::fwd: return " forwarded";
  }
  return " incoming";
}

// An empty result means any protocol on any port, which describe_rule words as "traffic on every
// port". With ports given, "any" becomes TCP+UDP; other names such as "esp" pass through as
// written.
std::string protocol_word(const FirewallRule& rule) {
  if (rule.proto == "tcp") return "TCP";
  if (rule.proto == "udp") return "UDP";
  if (rule.proto == "any") return rule.to_ports != "any" ? "TCP+UDP" : "";
  return rule.proto;
}

std::string place(std::string_view address) {
  return address == "any" ? std::string("anywhere") : std::string(address);
}

std::string optional_key(const std::optional<std::string>& value) { return value ? *value : "-"; }

std::string ufw_number(const FirewallRule& rule) {
  return rule.number ? std::to_string(*rule.number) : std::string("-");
}

}  // namespace

std::string port_words(std::string_view spec) {
  // A list or a range counts as plural: "22" gives "port 22", while "80,443" gives "ports 80,
  // 443".
  const bool many = spec.find(',') != std::string_view::npos || spec.find(':') != std::string_view::npos;
  std::string out = many ? "ports " : "port ";
  for (char c : spec) {
    if (c == ':')
      out += kEnDash;
    else if (c == ',')
      out += ", ";
    else
      out += c;
  }
  return out;
}

// Builds the sentence from left to right. An incoming allow rule for tcp port 22 with open
// addresses reads "Allow incoming TCP port 22 from anywhere".
std::string describe_rule(const FirewallRule& rule) {
  std::string out(action_words(rule.action));
  out += direction_words(rule.direction);
  const std::string protocol = protocol_word(rule);
  // An app name takes the place of the port wording; its ports follow in parentheses when the rule
  // knows them.
  if (rule.to_app) {
    out += " " + *rule.to_app;
    if (rule.to_ports != "any") {
      out += " (";
      if (!protocol.empty()) out += protocol + " ";
      out += range_text(rule.to_ports) + ")";
    }
  } else if (rule.to_ports != "any") {
    out += " " + protocol + " " + port_words(rule.to_ports);
  } else if (protocol.empty()) {
    out += " traffic on every port";
  } else {
    out += " " + protocol + " traffic";
  }
  // The far end is named even when it is "anywhere", the near end only when it is restricted. A
  // forwarded rule has no near end, so both sides are written.
  switch (rule.direction) {
    case RuleDirection::in:
      if (rule.to_addr != "any") out += " to " + rule.to_addr;
      out += " from " + place(rule.from_addr);
      break;
    case RuleDirection::out:
      out += " to " + place(rule.to_addr);
      if (rule.from_addr != "any") out += " from " + rule.from_addr;
      break;
    case RuleDirection::fwd:
      out += " from " + place(rule.from_addr) + " to " + place(rule.to_addr);
      break;
  }
  if (rule.from_app)
    out += " (source app " + *rule.from_app + ")";
  else if (rule.from_ports != "any")
    out += " (source " + port_words(rule.from_ports) + ")";
  if (rule.iface_in) out += ", arriving on " + *rule.iface_in;
  if (rule.iface_out) out += ", leaving on " + *rule.iface_out;
  // The figures are ufw's fixed limit, not fields of the rule.
  if (rule.action == RuleAction::limit) out += "; blocks an address after 6 connections in 30 s";
  if (rule.logging == "log-all")
    out += "; logs every packet";
  else if (!rule.logging.empty())
    out += "; logs new connections";
  return out;
}

std::string firewalld_item_text(const FirewalldItem& item) {
  return (item.kind == FirewalldItem::Kind::port ? "port " : "service ") + item.value;
}

std::string firewalld_item_option(const FirewalldItem& item) {
  return (item.kind == FirewalldItem::Kind::port ? "port=" : "service=") + item.value;
}

// Joins twelve fields with "|", writing "-" for an absent app or interface. For tcp port 22 with
// open addresses, the part from the protocol on is "tcp|any|22|any|any|-|-|-|-|", ending in the
// empty logging field. A field added to the key also becomes a condition for pairing twins.
std::string rule_key(const FirewallRule& rule) {
  const std::string parts[] = {std::string(action_name(rule.action)),
                               std::string(direction_name(rule.direction)),
                               rule.proto,
                               rule.to_addr,
                               rule.to_ports,
                               rule.from_addr,
                               rule.from_ports,
                               optional_key(rule.to_app),
                               optional_key(rule.from_app),
                               optional_key(rule.iface_in),
                               optional_key(rule.iface_out),
                               rule.logging};
  std::string out;
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) out += '|';
    out += parts[i];
  }
  return out;
}

// Holds the position number, so the id changes when the rule moves in the listing; a rule without
// a number has "-" there.
std::string rule_id(const FirewallRule& rule) {
  return std::string(family_name(rule.family)) + "#" + ufw_number(rule) + "#" + rule_key(rule);
}

// Pairs come out in the order of their primary rules, except that IPv6 rules left without a
// partner follow at the end.
std::vector<RulePair> build_rule_pairs(const std::vector<FirewallRule>& rules,
                                       std::uint16_t ssh_port) {
  std::vector<bool> used(rules.size(), false);
  std::vector<std::pair<size_t, std::optional<size_t>>> couples;
  std::vector<std::string> keys;
  keys.reserve(rules.size());
  // Keys are built once up front because the twin search compares them in a nested loop.
  for (const auto& rule : rules) keys.push_back(rule_key(rule));
  for (size_t i = 0; i < rules.size(); ++i) {
    if (used[i]) continue;
    if (rules[i].family == RuleFamily::both) {
      used[i] = true;
      couples.emplace_back(i, std::nullopt);
    } else if (rules[i].family == RuleFamily::v4) {
      used[i] = true;
      std::optional<size_t> twin;
      // Starts at 0, not after i, since a twin may stand before its IPv4 rule. Skipping used
      // entries pairs duplicates one to one: two equal IPv4 rules and two equal IPv6 rules give
      // two pairs.
      for (size_t j = 0; j < rules.size(); ++j) {
        if (!used[j] && rules[j].family == RuleFamily::v6 && keys[j] == keys[i]) {
          used[j] = true;
          twin = j;
          break;
        }
      }
      couples.emplace_back(i, twin);
    }
  }
  // Has to wait for the first pass: an IPv6 rule is known to be alone only after every IPv4 rule
  // has picked its twin.
  for (size_t i = 0; i < rules.size(); ++i)
    if (!used[i]) couples.emplace_back(i, std::nullopt);

  std::vector<RulePair> pairs;
  pairs.reserve(couples.size());
  for (const auto& [primary_index, twin_index] : couples) {
    const FirewallRule& primary = rules[primary_index];
    RulePair pair;
    pair.primary = primary;
    if (twin_index) pair.twin = rules[*twin_index];
    // The "+" stays without a twin, so a lone rule's id ends in it.
    pair.id = rule_id(primary) + "+" + (pair.twin ? rule_id(*pair.twin) : std::string());
    pair.description = describe_rule(primary);
    std::vector<std::string> trailing;
    // The comment goes into the add line only; the delete line names the rule by its other fields.
    if (!primary.comment.empty()) trailing = {"comment", primary.comment};
    pair.add_command = ufw_rule_command(primary, std::nullopt, trailing);
    pair.delete_command = ufw_rule_command(primary, "delete", {});
    // Rules without listing texts, such as those of an inactive ufw, fall back to the command
    // line.
    if (!primary.display_to.empty()) {
      pair.technical = primary.display_to + "  \u2190  " + primary.display_from;
      if (pair.twin)
        pair.technical +=
            "   \u21c4   " + pair.twin->display_to + "  \u2190  " + pair.twin->display_from;
    } else {
      pair.technical = pair.add_command;
    }
    // An app whose ports could not be read might include the SSH port, so it counts as touching it
    // rather than being passed over.
    const bool app_unread = primary.to_app && !primary.exact && primary.to_ports == "any";
    pair.touches_ssh = primary.direction == RuleDirection::in &&
                       (primary.proto == "tcp" || primary.proto == "any") &&
                       (app_unread || port_spec_covers(primary.to_ports, ssh_port));
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace quarn::firewall
