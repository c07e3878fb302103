/*
 * Builds a ufw command as a list of words and joins them at the end, so that quoting works word by
 * word and a value with a space stays one argument. An incoming allow rule for tcp port 22 becomes
 * "ufw allow in proto tcp from any to any port 22".
 */
#include "core/modules/firewall/ufw_command.hpp"

#include <re2/re2.h>

#include "core/text/shell_quote.hpp"

namespace quarn::firewall {

std::string ufw_rule_command(const FirewallRule& rule, std::optional<std::string_view> extra,
                             const std::vector<std::string>& trailing) {
  static const RE2 safe(R"(^[A-Za-z0-9_.:/,\-]+$)");
  std::vector<std::string> words{"ufw"};
  // ufw expects "route" ahead of the extra word, as in "ufw route delete allow".
  if (rule.direction == RuleDirection::fwd) words.emplace_back("route");
  if (extra) words.emplace_back(*extra);
  words.emplace_back(action_name(rule.action));
  switch (rule.direction) {
    case RuleDirection::in:
      words.emplace_back("in");
      if (rule.iface_in) words.insert(words.end(), {"on", *rule.iface_in});
      break;
    case RuleDirection::out:
      words.emplace_back("out");
      if (rule.iface_out) words.insert(words.end(), {"on", *rule.iface_out});
      break;
    case RuleDirection::fwd:
      if (rule.iface_in) words.insert(words.end(), {"in", "on", *rule.iface_in});
      if (rule.iface_out) words.insert(words.end(), {"out", "on", *rule.iface_out});
      break;
  }
  if (!rule.logging.empty()) words.push_back(rule.logging);
  // ufw takes the protocol from the application profile and refuses one given beside it.
  if (rule.proto != "any" && !rule.to_app && !rule.from_app)
    words.insert(words.end(), {"proto", rule.proto});
  // Written even for "any", because the app or port words that follow belong to this address.
  words.insert(words.end(), {"from", rule.from_addr});
  if (rule.from_app)
    words.insert(words.end(), {"app", *rule.from_app});
  else if (rule.from_ports != "any")
    words.insert(words.end(), {"port", rule.from_ports});
  words.insert(words.end(), {"to", rule.to_addr});
  if (rule.to_app)
    words.insert(words.end(), {"app", *rule.to_app});
  else if (rule.to_ports != "any")
    words.insert(words.end(), {"port", rule.to_ports});
  for (const auto& word : trailing) words.push_back(word);
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    // An empty word fails the pattern too and is quoted, so it remains an argument.
    out += RE2::FullMatch(word, safe) ? word : text::shell_single_quote(word);
  }
  return out;
}

}  // namespace quarn::firewall
