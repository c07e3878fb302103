#pragma once
// The ufw side of the state probe other than the rules: active state, default policies,
// logging, the status error and the application profiles.
#include <string_view>
#include <vector>

#include "core/modules/firewall/marker_sections.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

// Fills `ufw_error`, `status` and `apps` of the status from its sections.
void read_ufw_status(const SectionMap& sections, FirewallStatus& status);

std::vector<std::string> parse_ufw_apps(std::string_view body);

// "ufw app info all": each profile's name and the port entries below its "Port:" or "Ports:".
std::vector<AppProfile> parse_ufw_app_info(std::string_view body);

}  // namespace quarn::firewall
