#pragma once
// ufw's rule list: the exact "### tuple ###" lines of its rule files, matched with the numbers
// and column texts of "ufw status numbered", or rebuilt from that listing when they disagree.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/firewall/records.hpp"
#include "core/modules/firewall/ufw_numbered.hpp"

namespace quarn::firewall {

struct UfwColumn {
  std::string addr = "any";
  std::string ports = "any";
  std::optional<std::string> proto;
  std::optional<std::string> app;
  std::optional<std::string> iface;
  bool ipv6 = false;

  bool operator==(const UfwColumn&) const = default;
};

std::vector<FirewallRule> parse_ufw_tuples(std::string_view body, RuleFamily family);
std::string any_address(std::string_view address);
UfwColumn parse_ufw_column(std::string_view text);
FirewallRule rule_from_numbered(const NumberedRule& line);

std::vector<FirewallRule> ufw_rule_list(const std::vector<NumberedRule>& listing,
                                        std::string_view tuples4, std::string_view tuples6,
                                        bool active);

}  // namespace quarn::firewall
