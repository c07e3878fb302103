#pragma once
// Whether the desktop's own SSH connection gets through a ufw rule list and default policy, or
// through the firewalld zone that receives it, judged without touching the server.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/firewall/op.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

SshVerdict judge_ssh_access(const FirewallStatus& status, const std::optional<SessionPath>& session,
                            const std::vector<FirewallRule>& rules, UfwPolicy policy);

std::optional<std::string> add_rules_lockout(const FirewallStatus& status,
                                             const std::optional<SessionPath>& session,
                                             const std::vector<FirewallRule>& new_rules,
                                             bool prepend);

std::optional<std::string> default_policy_lockout(const FirewallStatus& status,
                                                  const std::optional<SessionPath>& session,
                                                  UfwPolicy incoming);

bool port_open_to_all(const std::vector<FirewallRule>& rules, std::uint32_t port);

std::vector<std::uint16_t> ssh_port_list(const FirewallStatus& status,
                                         const std::optional<SessionPath>& session);

// The session's port, else the first daemon port, else 22.
std::uint16_t protected_ssh_port(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session);

std::optional<FirewalldZone> connection_zone(const FirewallStatus& status,
                                             const std::optional<SessionPath>& session);
bool zone_allows_ssh(const FirewalldZone& zone, std::uint32_t port,
                     const std::vector<std::uint16_t>& ssh_service_ports);
std::optional<std::string> zone_removal_lockout(const FirewallStatus& status,
                                                const std::optional<SessionPath>& session,
                                                const std::string& zone_name,
                                                const FirewalldItem& item);

}  // namespace quarn::firewall
