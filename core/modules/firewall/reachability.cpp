/*
 * Predicts whether the desktop's SSH connection gets through after a firewall change, working
 * purely on a parsed status and the session's addresses. For ufw, new rules are expanded by
 * application profile, merged with the present list and walked in order, with the default policy
 * as the last word. For firewalld, the zone that receives the connection is looked up now and
 * after a reload, and its target, services and ports decide. The lock-out functions wrap these
 * judgements and return a text only when SSH would be blocked. No state is kept between calls.
 */
#include "core/modules/firewall/reachability.hpp"

#include <algorithm>
#include <set>

#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/rule_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::firewall {

namespace {

constexpr std::string_view kOpen = "\u201c";
constexpr std::string_view kClose = "\u201d";

std::string named(std::string_view pattern, const FirewallRule& rule) {
  return text::fill(pattern, std::string(kOpen) + describe_rule(rule) + std::string(kClose));
}

bool blocking(RuleAction action) {
  return action == RuleAction::deny || action == RuleAction::reject;
}

}  // namespace

// With a session on 2222 and daemon ports 22 and 2222 the answer is 2222; without the session it
// is 22, the first in the list.
std::uint16_t protected_ssh_port(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session) {
  if (session) return session->port;
  if (!status.sshd_ports.empty()) return status.sshd_ports.front();
  return 22;
}

// Walks the rules in order and lets the first certain match decide, as ufw itself does. A match
// that hangs on unknown details is treated one-sidedly: a blocking rule still counts as blocking,
// while an allowing one is passed over and the walk goes on. `limit` counts as allowing. The
// policy applies only when no rule has decided.
SshVerdict judge_ssh_access(const FirewallStatus& status, const std::optional<SessionPath>& session,
                            const std::vector<FirewallRule>& rules, UfwPolicy policy) {
  const std::string client = session ? session->client_ip : std::string();
  const std::string server = session ? session->server_ip : std::string();
  const std::optional<std::string> iface = session ? session->iface : std::nullopt;
  const std::uint16_t port = protected_ssh_port(status, session);
  // The client's address family picks which family-bound rules can match: an IPv6 client skips v4
  // rules, any other client skips v6 rules.
  const bool client_v6 = is_ipv6_address(client);
  for (const auto& rule : rules) {
    if (rule.direction != RuleDirection::in) continue;
    if (rule.family == RuleFamily::v4 && client_v6) continue;
    if (rule.family == RuleFamily::v6 && !client_v6) continue;
    if (rule.proto != "tcp" && rule.proto != "any") continue;
    if (!port_spec_covers(rule.to_ports, port)) continue;
    if (!address_spec_contains(rule.from_addr, client)) continue;
    bool certain = true;
    if (rule.to_addr != "any") {
      if (!server.empty()) {
        if (!address_spec_contains(rule.to_addr, server)) continue;
      } else {
        // Without the server's own address it cannot be told whether this destination is the one
        // the connection uses.
        certain = false;
      }
    }
    // The client's source port is not consulted here, so a rule restricted by source port or
    // source application is never a certain match.
    if (rule.from_ports != "any" || rule.from_app) certain = false;
    if (rule.iface_in) {
      if (iface) {
        if (*iface != *rule.iface_in) continue;
      } else {
        certain = false;
      }
    }
    // An application rule without port numbers may or may not cover the SSH port. `exact` lifts
    // that doubt, which add_rules_lockout relies on for the rules it adds.
    if (rule.to_app && !rule.exact && rule.to_ports == "any") certain = false;
    if (certain) {
      if (blocking(rule.action)) return {false, named("Blocked by the rule {}.", rule)};
      return {true, named("Allowed by the rule {}.", rule)};
    }
    // An uncertain allow falls through to the next rule. For example, an allow bound to an
    // interface, judged without a known session interface, is skipped, and a later deny for the
    // same port gives the verdict.
    if (blocking(rule.action)) return {false, named("Possibly blocked by the rule {}.", rule)};
  }
  if (policy == UfwPolicy::allow) return {true, "Allowed by the default incoming policy (allow)."};
  return {false, text::fill("No rule allows TCP port {} from {}, and the default incoming policy is {}.",
                           port, client.empty() ? std::string("this computer") : client,
                           policy_name(policy))};
}

std::vector<FirewallRule> resolve_app_rules(const FirewallStatus& status,
                                            const std::vector<FirewallRule>& rules,
                                            std::vector<std::string>* unknown) {
  std::vector<FirewallRule> out;
  for (const auto& rule : rules) {
    const AppProfile* profile = nullptr;
    // A profile listed without ports is treated like a missing one: the rule passes through
    // unchanged, and its name is reported once however many rules use it. If a name occurs twice,
    // the last entry with ports is taken.
    if (rule.to_app)
      for (const auto& p : status.app_ports)
        if (p.name == *rule.to_app && !p.ports.empty()) profile = &p;
    if (!profile) {
      if (rule.to_app && unknown && std::ranges::find(*unknown, *rule.to_app) == unknown->end())
        unknown->push_back(*rule.to_app);
      out.push_back(rule);
      continue;
    }
    // "80,443/tcp" is ports and a protocol; an entry without one covers both.
    for (const auto& entry : profile->ports) {
      // The copy keeps action, addresses and interfaces; only ports and protocol are replaced. A
      // profile with "80,443/tcp" and "53" gives one rule for 80,443 over tcp and one for 53 over
      // any protocol.
      FirewallRule one = rule;
      const size_t slash = entry.find('/');
      one.to_ports = entry.substr(0, slash);
      one.proto = slash == std::string::npos ? "any" : entry.substr(slash + 1);
      out.push_back(std::move(one));
    }
  }
  return out;
}

std::optional<std::string> add_rules_lockout(const FirewallStatus& status,
                                             const std::optional<SessionPath>& session,
                                             const std::vector<FirewallRule>& new_rules,
                                             bool prepend) {
  std::vector<FirewallRule> judged;
  judged.reserve(new_rules.size() + status.rules.size());
  std::vector<FirewallRule> added;
  std::vector<std::string> unknown;
  for (FirewallRule rule : resolve_app_rules(status, new_rules, &unknown)) {
    // This makes the judgement take an unresolved application rule as a certain match on every
    // port, which is what the sentence added to the reason below tells the user.
    rule.exact = true;
    // An address on either side ties the rule to one IP family, the source being looked at first;
    // a rule without addresses applies to both.
    if (rule.from_addr != "any")
      rule.family = is_ipv6_address(rule.from_addr) ? RuleFamily::v6 : RuleFamily::v4;
    else if (rule.to_addr != "any")
      rule.family = is_ipv6_address(rule.to_addr) ? RuleFamily::v6 : RuleFamily::v4;
    else
      rule.family = RuleFamily::both;
    added.push_back(std::move(rule));
  }
  // Position matters because the first match decides: a deny for port 22 placed before an existing
  // allow closes SSH, while the same deny after it changes nothing.
  if (prepend) {
    judged = added;
    judged.insert(judged.end(), status.rules.begin(), status.rules.end());
  } else {
    judged = status.rules;
    judged.insert(judged.end(), added.begin(), added.end());
  }
  // A connection that already counts as blocked yields no text, because the new rules would not be
  // what shuts it out.
  const auto before = judge_ssh_access(status, session, status.rules, status.status.incoming);
  if (!before.allowed) return std::nullopt;
  auto after = judge_ssh_access(status, session, judged, status.status.incoming);
  if (after.allowed) return std::nullopt;
  for (const auto& name : unknown)
    after.reason += text::fill(
        " The ports of the application profile \u201c{}\u201d are not known, so it was judged as "
        "covering every port.",
        name);
  return std::move(after.reason);
}

std::optional<std::string> default_policy_lockout(const FirewallStatus& status,
                                                  const std::optional<SessionPath>& session,
                                                  UfwPolicy incoming) {
  // Choosing allow, or the policy already in force, cannot newly close SSH. Otherwise the present
  // rules are judged again with only the fallback swapped, so a rule that certainly allows SSH
  // keeps the result empty.
  if (incoming == UfwPolicy::allow || incoming == status.status.incoming) return std::nullopt;
  auto verdict = judge_ssh_access(status, session, status.rules, incoming);
  if (verdict.allowed) return std::nullopt;
  return std::move(verdict.reason);
}

// Counts only rules without any restriction on address, source port or interface, and `limit`
// counts as open. A rule for v6 alone does not count, nor does one whose port is "any": the port
// has to be named by the rule.
bool port_open_to_all(const std::vector<FirewallRule>& rules, std::uint32_t port) {
  return std::ranges::any_of(rules, [port](const FirewallRule& rule) {
    return rule.direction == RuleDirection::in &&
           (rule.action == RuleAction::allow || rule.action == RuleAction::limit) &&
           (rule.proto == "tcp" || rule.proto == "any") && rule.from_addr == "any" &&
           rule.to_addr == "any" && rule.from_ports == "any" && !rule.iface_in &&
           !rule.from_app && rule.family != RuleFamily::v6 && rule.to_ports != "any" &&
           port_spec_covers(rule.to_ports, port);
  });
}

std::vector<std::uint16_t> ssh_port_list(const FirewallStatus& status,
                                         const std::optional<SessionPath>& session) {
  // The set sorts and removes duplicates: daemon ports 2222 and 22 with a session on 22 give 22,
  // 2222. The list is never empty, since 22 fills in when nothing is known.
  std::set<std::uint16_t> ports(status.sshd_ports.begin(), status.sshd_ports.end());
  if (session) ports.insert(session->port);
  if (ports.empty()) ports.insert(22);
  return {ports.begin(), ports.end()};
}

// The interface binding comes first because it tells which zone really receives the connection;
// the default zone is only the fallback, found by name and then by its flag. Source bindings are
// not consulted.
std::optional<FirewalldZone> connection_zone(const FirewallStatus& status,
                                             const std::optional<SessionPath>& session) {
  if (session && session->iface) {
    for (const auto& zone : status.zones)
      if (std::ranges::find(zone.interfaces, *session->iface) != zone.interfaces.end()) return zone;
  }
  for (const auto& zone : status.zones)
    if (zone.name == status.default_zone) return zone;
  for (const auto& zone : status.zones)
    if (zone.is_default) return zone;
  return std::nullopt;
}

bool zone_allows_ssh(const FirewalldZone& zone, std::uint32_t port,
                     const std::vector<std::uint16_t>& ssh_service_ports) {
  if (zone.target == "ACCEPT") return true;
  // The ssh service opens only the ports its definition lists, so a daemon moved to 2222 is not
  // covered by a service that lists 22.
  if (std::ranges::find(zone.services, "ssh") != zone.services.end() &&
      std::ranges::find(ssh_service_ports, port) != ssh_service_ports.end())
    return true;
  for (const auto& entry : zone.ports) {
    const size_t slash = entry.find('/');
    if (slash == std::string::npos || entry.substr(slash + 1) != "tcp") continue;
    std::string spec = entry.substr(0, slash);
    // firewalld writes ranges with a dash, while port_spec_covers is given the colon form of ufw:
    // "2000-2100/tcp" is checked as "2000:2100".
    std::ranges::replace(spec, '-', ':');
    if (port_spec_covers(spec, port)) return true;
  }
  return false;
}

namespace {

// The pointer refers into the caller's vector, so it is valid only while that vector stays
// unchanged.
const FirewalldZone* zone_named(const std::vector<FirewalldZone>& zones, std::string_view name) {
  for (const auto& zone : zones)
    if (zone.name == name) return &zone;
  return nullptr;
}

const FirewalldZone* zone_with_interface(const std::vector<FirewalldZone>& zones,
                                         const std::optional<SessionPath>& session) {
  if (!session || !session->iface) return nullptr;
  for (const auto& zone : zones)
    if (std::ranges::find(zone.interfaces, *session->iface) != zone.interfaces.end()) return &zone;
  return nullptr;
}

// Works on its own copy, so the status is untouched. Adding an item that is present or removing
// one that is absent leaves the zone as it was, and a change to another zone is ignored.
FirewalldZone changed(FirewalldZone zone, const std::optional<FirewalldChange>& change) {
  if (!change || change->zone != zone.name) return zone;
  auto& list = change->item.kind == FirewalldItem::Kind::port ? zone.ports : zone.services;
  auto found = std::ranges::find(list, change->item.value);
  if (change->add && found == list.end()) list.push_back(change->item.value);
  if (!change->add && found != list.end()) list.erase(found);
  return zone;
}

}  // namespace

ReloadVerdict judge_firewalld_reload(const FirewallStatus& status,
                                     const std::optional<SessionPath>& session,
                                     const std::optional<FirewalldChange>& change) {
  ReloadVerdict verdict;
  verdict.port = protected_ssh_port(status, session);
  const auto& ssh_ports = status.firewalld_ssh_ports;
  const auto now = connection_zone(status, session);
  verdict.now = now && zone_allows_ssh(*now, verdict.port, ssh_ports);
  verdict.zone = now ? now->name : status.default_zone;

  // A stopped firewalld was read from its saved configuration: its zones are the permanent ones.
  const auto& saved = status.firewalld_running ? status.permanent_zones : status.zones;
  std::vector<std::string> names;
  // A permanent binding settles the zone. Otherwise the zone bound now and the default zone are
  // both candidates, listed once if they are the same.
  if (const auto* bound = zone_with_interface(saved, session)) {
    names.push_back(bound->name);
  } else {
    if (const auto* bound_now = zone_with_interface(status.zones, session))
      names.push_back(bound_now->name);
    if (std::ranges::find(names, status.default_zone) == names.end())
      names.push_back(status.default_zone);
  }
  // Starting from true works because `names` has at least one entry. A name without a zone in the
  // saved configuration counts as blocking.
  verdict.after = verdict.after_unchanged = true;
  bool named_blocker = false;
  for (const auto& name : names) {
    const auto* zone = zone_named(saved, name);
    const bool unchanged = zone && zone_allows_ssh(*zone, verdict.port, ssh_ports);
    const bool with_change = zone && zone_allows_ssh(changed(*zone, change), verdict.port, ssh_ports);
    verdict.after_unchanged = verdict.after_unchanged && unchanged;
    verdict.after = verdict.after && with_change;
    if (!with_change && !named_blocker) {
      verdict.zone = name;
      named_blocker = true;
    }
  }
  return verdict;
}

std::optional<std::string> firewalld_reload_lockout(const FirewallStatus& status,
                                                    const std::optional<SessionPath>& session,
                                                    const std::optional<FirewalldChange>& change) {
  if (!status.firewalld_running) return std::nullopt;
  const auto verdict = judge_firewalld_reload(status, session, change);
  // Refuses only a real loss: SSH that is closed already, or still open after the reload, gives no
  // text.
  if (!verdict.now || verdict.after) return std::nullopt;
  // If the saved zones would allow SSH without this removal, the removal is the cause and is
  // named. Taking 2222/tcp out of the only zone concerned, with SSH on 2222, ends here; if the
  // permanent zone lacked the port anyway, the text below applies.
  if (change && !change->add && verdict.after_unchanged)
    return text::fill(
        "Zone \u201c{}\u201d handles this connection, and without {} nothing in it allows SSH on "
        "TCP port {}.",
        verdict.zone, firewalld_item_text(change->item), verdict.port);
  return text::fill(
      "SSH on TCP port {} is allowed only in the running configuration: the reload{} puts the "
      "permanent configuration in force, and there zone \u201c{}\u201d does not allow it, so new "
      "SSH logins would be refused.",
      verdict.port, change ? " that makes this change permanent" : "", verdict.zone);
}

std::optional<std::string> zone_removal_lockout(const FirewallStatus& status,
                                                const std::optional<SessionPath>& session,
                                                const std::string& zone_name,
                                                const FirewalldItem& item) {
  // The false marks the change as a removal, since FirewalldChange defaults to adding.
  return firewalld_reload_lockout(status, session, FirewalldChange{zone_name, item, false});
}

}  // namespace quarn::firewall
