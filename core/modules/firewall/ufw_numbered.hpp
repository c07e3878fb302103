#pragma once
// "ufw status numbered": the rules with the position numbers that deletion by number needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

struct NumberedRule {
  std::string to;
  std::string from;
  std::string comment;
  std::string log;  // "log-all", "log" or empty
  std::uint32_t number = 0;
  RuleDirection direction = RuleDirection::in;
  RuleAction action = RuleAction::allow;

  bool operator==(const NumberedRule&) const = default;
};

// One record per usable line, in line order; other lines are skipped.
std::vector<NumberedRule> parse_ufw_numbered(std::string_view text);

}  // namespace quarn::firewall
