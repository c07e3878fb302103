#pragma once
// The firewalld side of the state probe: running and enabled, the default zone, every zone with
// its bindings, services, ports and rich rules, the known services and the ssh service's ports.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/modules/firewall/marker_sections.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

void read_firewalld_state(const SectionMap& sections, FirewallStatus& status);

std::vector<FirewalldZone> parse_firewalld_zones(std::string_view body,
                                                 std::string_view default_zone);

// The TCP ports of "--service=ssh --get-ports"; [22] when no word gives one.
std::vector<std::uint16_t> parse_ssh_service_port(std::string_view body);

}  // namespace quarn::firewall
