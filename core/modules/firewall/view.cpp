/*
 * Picks the firewall manager to work with and gathers the derived facts about ports, SSH access
 * and zone around one status reading.
 */
#include "core/modules/firewall/view.hpp"

#include <algorithm>

#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/rule_text.hpp"

namespace quarn::firewall {

// A manager that is running beats one that is merely installed, and ufw wins ties. With ufw
// inactive and firewalld running, the result is firewalld.
FirewallBackend choose_backend(const FirewallStatus& status) {
  if (status.has_ufw && status.status.active) return FirewallBackend::ufw;
  if (status.has_firewalld && status.firewalld_running) return FirewallBackend::firewalld;
  if (status.has_ufw) return FirewallBackend::ufw;
  if (status.has_firewalld) return FirewallBackend::firewalld;
  return FirewallBackend::none;
}

FirewallView firewall_view(FirewallStatus status, std::optional<SessionPath> session) {
  FirewallView view;
  view.ssh_port = protected_ssh_port(status, session);
  view.pairs = build_rule_pairs(status.rules, view.ssh_port);
  view.backend = choose_backend(status);
  view.ssh_ports = ssh_port_list(status, session);
  view.verdict = judge_ssh_access(status, session, status.rules, status.status.incoming);
  // all_of is true for an empty port list.
  view.ssh_open_to_all = std::ranges::all_of(
      view.ssh_ports, [&](std::uint16_t port) { return port_open_to_all(status.rules, port); });
  view.http_open = port_open_to_all(status.rules, 80);
  view.https_open = port_open_to_all(status.rules, 443);
  // Without a matching zone the three zone fields keep their defaults.
  if (auto zone = connection_zone(status, session)) {
    view.session_zone = zone->name;
    view.firewalld_ssh_allowed = zone_allows_ssh(*zone, view.ssh_port, status.firewalld_ssh_ports);
    view.firewalld_ssh_permanent = judge_firewalld_reload(status, session, std::nullopt).after;
  }
  // The moves come last because every step above still reads status and session.
  view.snapshot = std::move(status);
  view.session = std::move(session);
  return view;
}

}  // namespace quarn::firewall
