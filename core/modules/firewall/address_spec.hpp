#pragma once
// ufw's address and port specifications: an address or network with an optional prefix length,
// ports as one port, a comma list or a ":" range; "any" for everything.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

// The part before the first "/" contains ":" and is an IPv6 address.
bool is_ipv6_address(std::string_view text);

// 4 bytes for a dotted IPv4 address, 16 for an IPv6 address, none for anything else (prefixes,
// zone suffixes, blanks, host names).
std::optional<std::vector<std::uint8_t>> ip_address_bytes(std::string_view text);

bool address_spec_contains(std::string_view spec, std::string_view address);
bool port_spec_covers(std::string_view spec, std::uint32_t port);

// Incoming, TCP or any protocol, and the destination ports cover the port.
bool rule_opens_tcp_port(const FirewallRule& rule, std::uint32_t port);

}  // namespace quarn::firewall
