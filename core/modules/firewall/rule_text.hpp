#pragma once
// Plain-language texts of ufw rules and firewalld items, rule identities, and the pairing of a
// rule with its other-family twin as the Firewall page lists them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/firewall/op.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

std::string describe_rule(const FirewallRule& rule);
std::string port_words(std::string_view spec);
std::string firewalld_item_text(const FirewalldItem& item);
std::string firewalld_item_option(const FirewalldItem& item);
std::string rule_key(const FirewallRule& rule);
std::string rule_id(const FirewallRule& rule);
std::vector<RulePair> build_rule_pairs(const std::vector<FirewallRule>& rules,
                                       std::uint16_t ssh_port);

}  // namespace quarn::firewall
