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

// New rules as the analysis judges them: an application rule takes its profile's ports from the
// reading, one rule per port entry of the profile. A profile whose ports the reading lacks stays
// one rule for every port, and its name goes to `unknown`.
std::vector<FirewallRule> resolve_app_rules(const FirewallStatus& status,
                                            const std::vector<FirewallRule>& rules,
                                            std::vector<std::string>* unknown = nullptr);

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
// A change to one zone of the permanent configuration, as a firewalld change makes it.
struct FirewalldChange {
  std::string zone;
  FirewalldItem item;
  bool add = true;
};

// SSH through firewalld now and once a reload has put the permanent configuration (with the
// change made to it) in force. A reload keeps no runtime-only interface binding, so without a
// permanent binding of the connection's interface both the zone it is bound to now and the
// default zone may receive it afterwards: SSH counts as allowed after only when every such zone
// allows it.
struct ReloadVerdict {
  bool now = false;              // the connection's zone in the running configuration
  bool after = false;            // every zone that may receive the connection after the reload
  bool after_unchanged = false;  // the same without the change
  std::string zone;              // the first zone that blocks after, else the connection's zone
  std::uint16_t port = 22;
};
ReloadVerdict judge_firewalld_reload(const FirewallStatus& status,
                                     const std::optional<SessionPath>& session,
                                     const std::optional<FirewalldChange>& change);

// The refusal text when the change (none: a plain reload) would let SSH in now but not after the
// reload; none otherwise. It names the removed item when that is what closes SSH, else says that
// SSH is allowed only in the running configuration.
std::optional<std::string> firewalld_reload_lockout(const FirewallStatus& status,
                                                    const std::optional<SessionPath>& session,
                                                    const std::optional<FirewalldChange>& change);

std::optional<std::string> zone_removal_lockout(const FirewallStatus& status,
                                                const std::optional<SessionPath>& session,
                                                const std::string& zone_name,
                                                const FirewalldItem& item);

}  // namespace quarn::firewall
