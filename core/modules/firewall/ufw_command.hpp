#pragma once
// The one ufw command line of a rule, shown by the preview and run by the change planner.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

// `extra` ("prepend" or "delete") follows "ufw" (and "route"); `trailing` words end the line.
// Words outside [A-Za-z0-9_.:/,-] are single-quoted. Does not check the rule: callers that run
// the line validate the rule first.
std::string ufw_rule_command(const FirewallRule& rule, std::optional<std::string_view> extra,
                             const std::vector<std::string>& trailing);

}  // namespace quarn::firewall
