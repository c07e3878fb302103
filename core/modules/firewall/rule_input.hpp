#pragma once
// Rules as the front end sends them, and the checks a rule passes before any command is built
// from it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

// An object (every key optional, unknown keys ignored, a repeated key refused) or an array of at
// most 18 values in the record's key order.
std::expected<FirewallRule, std::string> rule_from_json(const json::Document& value);
std::expected<std::vector<FirewallRule>, std::string> rules_from_json(const json::Document& value);

// The message of the first check that fails, or none.
std::optional<std::string> validate_rule(const FirewallRule& rule);
bool valid_port_spec(std::string_view text);
bool valid_address_spec(std::string_view text);

// Found by the record readers of core/json/fields.hpp.
json::Status decode(const json::Document& value, RuleAction& out);
json::Status decode(const json::Document& value, RuleDirection& out);
json::Status decode(const json::Document& value, RuleFamily& out);
json::Status decode(const json::Document& value, UfwPolicy& out);
json::Status decode(const json::Document& value, FirewallRule& out);

}  // namespace quarn::firewall
