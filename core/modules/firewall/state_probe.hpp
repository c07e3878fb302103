#pragma once
// The firewall state probe: one script that prints every topic of a server's firewall as a
// marker section, and the parser that turns its output into a FirewallStatus.
#include <string_view>

#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

// Sent after the firewall script prefix; reads only, changes nothing.
std::string_view firewall_state_script();

// Never fails: missing sections read as empty, and `complete` says whether "@@END" arrived.
FirewallStatus parse_firewall_status(std::string_view output);

}  // namespace quarn::firewall
