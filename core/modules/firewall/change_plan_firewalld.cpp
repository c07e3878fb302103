// Planning the changes of a server whose firewall manager is firewalld.
#include <algorithm>
#include "core/ssh/script_text.hpp"

#include <re2/re2.h>

#include "core/modules/firewall/change_plan.hpp"
#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/rule_input.hpp"
#include "core/modules/firewall/rule_text.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::firewall {

namespace {

Refusal problem(std::string message) { return {Refusal::Kind::problem, std::move(message), {}}; }

// The match is exact and case-sensitive, against the zones in the status reading.
bool has_zone(const FirewallStatus& status, const std::string& name) {
  return std::any_of(status.zones.begin(), status.zones.end(),
                     [&](const FirewalldZone& zone) { return zone.name == name; });
}

// The zone check, then the item check; none when both pass.
std::optional<Refusal> check_zone_item(const FirewallStatus& status, const std::string& zone,
                                       const FirewalldItem& item) {
  // The zone is checked first, so when both are wrong the message names the zone.
  if (!has_zone(status, zone)) return problem("firewalld has no zone \u201c" + zone + "\u201d.");
  if (!valid_firewalld_item(item)) return problem("That service or port is not valid.");
  return std::nullopt;
}

}  // namespace

// Each option is quoted as one shell word, and the same pair serves both branches. With
// "--zone=public" and "--add-service=ssh", a running firewalld gets the permanent change and then
// a reload, which runs only if the change succeeded. When firewalld does not answer, the offline
// tool writes the permanent configuration and nothing is reloaded. A caller therefore has to judge
// the whole permanent configuration, not just the one item it changes.
std::string firewalld_change_command(const std::string& zone_option,
                                     const std::string& change_option) {
  const std::string a = ssh::shell_single_quote(zone_option) + " " +
                        ssh::shell_single_quote(change_option);
  return ssh::fill(
      "if firewall-cmd --state >/dev/null 2>&1; then firewall-cmd --permanent {} && firewall-cmd "
      "--reload; else firewall-offline-cmd {}; fi",
      a, a);
}

bool valid_firewalld_item(const FirewalldItem& item) {
  if (item.kind == FirewalldItem::Kind::service) {
    // At least one character is needed, and spaces, slashes and quotes are refused.
    static const RE2 name_shape(R"(^[A-Za-z0-9_.\-]+$)");
    return RE2::FullMatch(item.value, name_shape);
  }
  // A port item is split at its first slash: "8000-8100/tcp" gives the protocol "tcp" and the
  // ports "8000-8100". A second slash ends up in the protocol, so "80/tcp/x" fails the comparison
  // below.
  const auto slash = item.value.find('/');
  if (slash == std::string::npos) return false;
  const std::string proto = item.value.substr(slash + 1);
  if (proto != "tcp" && proto != "udp") return false;
  std::string ports = item.value.substr(0, slash);
  // An item is one port or one range, so a list such as "80,443/tcp" is refused before the port
  // check.
  if (ports.empty() || ports.find(',') != std::string::npos) return false;
  // firewalld writes a range with a dash, while the shared port check is given a colon:
  // "8000-8100" is tested as "8000:8100". Only this copy changes; the command keeps the item as it
  // was written.
  std::replace(ports.begin(), ports.end(), '-', ':');
  return valid_port_spec(ports);
}

namespace {

// A zone change that reloads is judged on the permanent configuration it puts in force: refused
// when SSH gets in now and would not after it, guarded when SSH already looks blocked now (the
// connection got through by a way the analysis does not read, which the reload may take away).
std::optional<ChangePlan> judge_reloading(const FirewallStatus& status,
                                          const std::optional<SessionPath>& session,
                                          const std::optional<FirewalldChange>& change,
                                          const std::string& lockout_title, RunPlan& plan) {
  // Without a running firewalld the change is only written to the permanent configuration and no
  // reload follows, so there is nothing to judge yet.
  if (!status.firewalld_running) return std::nullopt;
  if (auto text = firewalld_reload_lockout(status, session, change))
    return Refusal{Refusal::Kind::lockout, std::move(*text), lockout_title};
  // The flags are only ever raised here, so a plan that arrives guarded stays guarded. An empty
  // result means the plan stands, possibly with these changes, so callers must return their own
  // plan object after the call.
  if (!judge_firewalld_reload(status, session, change).after) {
    plan.guarded = true;
    plan.firewalld = true;
  }
  return std::nullopt;
}

}  // namespace

ChangePlan plan_firewalld_allow_ssh(const FirewallStatus& status,
                                    const std::optional<SessionPath>& session,
                                    std::uint16_t ssh_port) {
  // Without a zone there is no telling where the rule has to go, so the change is refused and no
  // default zone is assumed.
  const auto zone = connection_zone(status, session);
  if (!zone) return problem("Could not determine the firewalld zone for this connection.");
  const auto& service_ports = status.firewalld_ssh_ports;
  // The service "ssh" is used only when its ports include the protected one. If they are just 22
  // and SSH listens on 2222, adding the service would not open it, so the item becomes the port
  // "2222/tcp".
  const FirewalldItem item =
      std::find(service_ports.begin(), service_ports.end(), ssh_port) != service_ports.end()
          ? FirewalldItem{FirewalldItem::Kind::service, "ssh"}
          : FirewalldItem{FirewalldItem::Kind::port, std::to_string(ssh_port) + "/tcp"};
  RunPlan plan{"Allow SSH in zone " + zone->name,
               firewalld_change_command("--zone=" + zone->name,
                                        "--add-" + firewalld_item_option(item)),
               false, false, true};
  // Even a change that opens SSH is judged, because its reload also puts every other pending
  // permanent change in force.
  if (auto refused = judge_reloading(status, session, FirewalldChange{zone->name, item, true},
                                     "Allowing SSH this way would lock you out", plan))
    return *refused;
  return plan;
}

ChangePlan plan_firewalld_enable(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session, std::uint16_t ssh_port) {
  // Starting (or reloading a running firewalld) puts the permanent configuration in force.
  // Running already, with SSH allowed only until the reload: that is what "Make SSH permanent"
  // mends.
  if (auto text = firewalld_reload_lockout(status, session, std::nullopt))
    return Refusal{Refusal::Kind::lockout,
                   "firewalld already runs, and enabling it reloads it. " + *text +
                       " Make SSH permanent first.",
                   "Enabling firewalld now would lock you out", "firewalldAllowSsh"};
  // This refusal covers what the first one let through, and it leaves the offer empty. Only the
  // refusal above names an operation that would make enabling possible.
  const auto verdict = judge_firewalld_reload(status, session, std::nullopt);
  if (verdict.after)
    // The reload answers only once the rules are in force; "enable --now" returns before the
    // ruleset is loaded, while new connections still get through unfiltered.
    return RunPlan{"Enable firewalld", "systemctl enable --now firewalld && firewall-cmd --reload",
                   true, true, status.firewalld_running};
  return Refusal{Refusal::Kind::lockout,
                 ssh::fill("Zone \u201c{}\u201d does not allow SSH on TCP port {}, so new SSH "
                             "logins would be rejected as soon as firewalld starts.",
                             verdict.zone, ssh_port),
                 "Starting firewalld now would lock you out"};
}

ChangePlan plan_firewalld_reload(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session) {
  if (!status.firewalld_running)
    return Refusal{Refusal::Kind::nothing, "firewalld is not running.", {}};
  // Guarded from the start, so the judgement below can only refuse this plan, not alter it.
  RunPlan plan{"Reload firewalld", "firewall-cmd --reload", true, true, true};
  if (auto refused = judge_reloading(status, session, std::nullopt, "Reloading would lock you out", plan))
    return *refused;
  return plan;
}

ChangePlan plan_firewalld_add(const FirewallStatus& status,
                              const std::optional<SessionPath>& session,
                              const op::FirewalldAdd& op) {
  // Zone and item are checked before any command text is built from them.
  if (auto refused = check_zone_item(status, op.zone, op.item)) return *refused;
  RunPlan plan{"Add " + firewalld_item_text(op.item) + " to " + op.zone,
               firewalld_change_command("--zone=" + op.zone,
                                        "--add-" + firewalld_item_option(op.item)),
               false, false, true};
  // The true marks an addition; the removal below passes false. The plan starts unguarded, and
  // only this call can change that.
  if (auto refused = judge_reloading(status, session, FirewalldChange{op.zone, op.item, true},
                                     "Adding this would lock you out", plan))
    return *refused;
  return plan;
}

ChangePlan plan_firewalld_remove(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session,
                                 const op::FirewalldRemove& op) {
  if (auto refused = check_zone_item(status, op.zone, op.item)) return *refused;
  const auto zone = connection_zone(status, session);
  // Taking an item out of the zone this connection uses may cut it off, so that is guarded while
  // firewalld runs. A removal from another zone, or with the connection's zone unknown, starts
  // unguarded and gains the guard only if the judgement below finds SSH blocked after the reload.
  const bool guarded = zone && zone->name == op.zone && status.firewalld_running;
  RunPlan plan{"Remove " + firewalld_item_text(op.item) + " from " + op.zone,
               firewalld_change_command("--zone=" + op.zone,
                                        "--remove-" + firewalld_item_option(op.item)),
               guarded, true, true};
  if (auto refused = judge_reloading(status, session, FirewalldChange{op.zone, op.item, false},
                                     "Removing this would lock you out", plan))
    return *refused;
  return plan;
}

}  // namespace quarn::firewall
