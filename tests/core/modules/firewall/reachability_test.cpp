// The SSH reachability analysis, the load's derived facts, the previews and the connection
// probe's reader.
#include <gtest/gtest.h>

#include "core/modules/firewall/change_plan.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/preview.hpp"
#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "core/modules/firewall/view.hpp"
#include "tests/support/firewall_sections.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// Fields not set here keep what default_rule() gives them, and the protocol becomes TCP, so a test
// that needs UDP, one IP family, an interface or a server address changes the returned copy. Ports
// are text: a single port, a range such as "20:30", a list such as "80,443", or "any".
FirewallRule rule(RuleAction action, std::string ports, std::string from = "any") {
  FirewallRule r = default_rule();
  r.action = action;
  r.proto = "tcp";
  r.to_ports = std::move(ports);
  r.from_addr = std::move(from);
  return r;
}

// The order is client address, server address, server port, interface. The client lies inside the
// /8 network of one deny case below and outside that of the next, so changing its address changes
// what those cases prove.
const SessionPath kSession{"203.0.113.5", "198.51.100.7", 22, "eth0"};

// The cases pin a first-match walk: the rules are tried in order, one that cannot concern the
// connection is passed over, and the incoming policy decides when none is left. A block that can
// neither be confirmed nor ruled out counts as not allowed and is worded "Possibly blocked".
TEST(FirewallReachability, JudgesTheConnectionAgainstRules) {
  struct Case {
    std::string what;
    std::vector<FirewallRule> rules;
    // Without a session the client is called "this computer" and the port falls back to 22.
    std::optional<SessionPath> session;
    UfwPolicy policy;
    bool allowed;
    // The whole sentence is compared, so a change in how rules are described fails here even where
    // the verdict stays the same.
    std::string reason;
  };
  SessionPath on_2222 = kSession;
  on_2222.port = 2222;
  // This deny matches only by server address. With the session's own server unknown it might
  // apply, so access counts as blocked; with another server address it is passed over and the
  // policy decides.
  FirewallRule to_server = rule(RuleAction::deny, "22");
  to_server.to_addr = "198.51.100.7";
  SessionPath other_server = kSession;
  other_server.server_ip = "198.51.100.8";
  // An allow bound to an interface helps only when the session's interface is known to be that
  // one. When it is unknown the rule is passed over, and the plain deny after it decides, although
  // the policy would allow.
  FirewallRule on_iface = rule(RuleAction::allow, "22");
  on_iface.iface_in = "eth0";
  SessionPath no_iface = kSession;
  no_iface.iface.reset();
  FirewallRule v6_allow = rule(RuleAction::allow, "22");
  v6_allow.family = RuleFamily::v6;
  // SessionPath holds no client port, so whether 1024:65535 covers the connection cannot be told,
  // and the reject is reported as a possible block.
  FirewallRule source_port = rule(RuleAction::reject, "22");
  source_port.from_ports = "1024:65535";
  FirewallRule udp = rule(RuleAction::deny, "22");
  udp.proto = "udp";
  // The policies are chosen to expose a wrong match. The UDP deny, for example, is paired with an
  // allow policy, so the case would turn to blocked if the protocol were ignored; the limit on
  // 20:30 is paired with deny, so only the range's covering 22 lets the connection in.
  const Case cases[] = {
      {"allow from anywhere", {rule(RuleAction::allow, "22")}, kSession, UfwPolicy::deny, true,
       "Allowed by the rule \u201cAllow incoming TCP port 22 from anywhere\u201d."},
      {"other port", {rule(RuleAction::allow, "22")}, on_2222, UfwPolicy::deny, false,
       "No rule allows TCP port 2222 from 203.0.113.5, and the default incoming policy is deny."},
      {"nothing known", {}, std::nullopt, UfwPolicy::reject, false,
       "No rule allows TCP port 22 from this computer, and the default incoming policy is reject."},
      {"policy allow", {}, kSession, UfwPolicy::allow, true,
       "Allowed by the default incoming policy (allow)."},
      {"deny from a containing network", {rule(RuleAction::deny, "22", "203.0.0.0/8"),
                                          rule(RuleAction::allow, "22")},
       kSession, UfwPolicy::deny, false,
       "Blocked by the rule \u201cDeny (silently drop) incoming TCP port 22 from 203.0.0.0/8\u201d."},
      {"deny from another network", {rule(RuleAction::deny, "22", "10.0.0.0/8"),
                                     rule(RuleAction::allow, "22")},
       kSession, UfwPolicy::deny, true,
       "Allowed by the rule \u201cAllow incoming TCP port 22 from anywhere\u201d."},
      {"deny to the server address without a session", {to_server}, std::nullopt, UfwPolicy::allow,
       false,
       "Possibly blocked by the rule \u201cDeny (silently drop) incoming TCP port 22 to 198.51.100.7 "
       "from anywhere\u201d."},
      {"deny to another server address", {to_server}, other_server, UfwPolicy::allow, true,
       "Allowed by the default incoming policy (allow)."},
      {"allow on an unknown interface passed over", {on_iface, rule(RuleAction::deny, "22")},
       no_iface, UfwPolicy::allow, false,
       "Blocked by the rule \u201cDeny (silently drop) incoming TCP port 22 from anywhere\u201d."},
      {"allow on the known interface", {on_iface}, kSession, UfwPolicy::deny, true,
       "Allowed by the rule \u201cAllow incoming TCP port 22 from anywhere, arriving on eth0\u201d."},
      {"v6 rule for a v4 client", {v6_allow}, kSession, UfwPolicy::deny, false,
       "No rule allows TCP port 22 from 203.0.113.5, and the default incoming policy is deny."},
      {"source ports make a block uncertain", {source_port}, kSession, UfwPolicy::allow, false,
       "Possibly blocked by the rule \u201cReject incoming TCP port 22 from anywhere (source ports "
       "1024\u201365535)\u201d."},
      {"udp rules do not count", {udp}, kSession, UfwPolicy::allow, true,
       "Allowed by the default incoming policy (allow)."},
      {"limit lets in", {rule(RuleAction::limit, "20:30")}, kSession, UfwPolicy::deny, true,
       "Allowed by the rule \u201cRate-limit incoming TCP ports 20\u201330 from anywhere; blocks an "
       "address after 6 connections in 30 s\u201d."},
  };
  for (const auto& c : cases) {
    // The status is left empty, so the rules and the policy under test are the ones passed as
    // arguments.
    const auto verdict = judge_ssh_access(FirewallStatus{}, c.session, c.rules, c.policy);
    EXPECT_EQ(verdict.allowed, c.allowed) << c.what;
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
  }
}

// The lockout functions return a reason only when the planned change would leave this connection
// blocked, and nullopt otherwise. The last argument of add_rules_lockout puts the new rules in
// front of the existing ones.
TEST(FirewallReachability, LockoutsAndPortFacts) {
  FirewallStatus status;
  status.status.active = true;
  status.rules = {rule(RuleAction::allow, "22")};
  const std::vector<FirewallRule> deny{rule(RuleAction::deny, "22")};
  // Appended, the deny comes after the existing allow for port 22 and is never reached; prepended
  // in the next check, it matches first.
  EXPECT_EQ(add_rules_lockout(status, kSession, deny, false), std::nullopt);
  EXPECT_EQ(add_rules_lockout(status, kSession, deny, true),
            "Blocked by the rule \u201cDeny (silently drop) incoming TCP port 22 from anywhere\u201d.");
  // No rules and the default policy, which is deny: SSH is blocked before any change, so a further
  // deny takes nothing away.
  FirewallStatus closed;
  EXPECT_EQ(add_rules_lockout(closed, kSession, deny, true), std::nullopt);  // already blocked
  // A new rule from an IPv6 network is judged as v6 and does not touch an IPv4 client.
  EXPECT_EQ(add_rules_lockout(status, kSession, {rule(RuleAction::deny, "22", "2001:db8::/32")}, true),
            std::nullopt);

  EXPECT_EQ(default_policy_lockout(closed, kSession, UfwPolicy::allow), std::nullopt);
  EXPECT_EQ(default_policy_lockout(closed, kSession, UfwPolicy::deny), std::nullopt);  // in force
  // Moving from deny to reject is reported although the policy in force blocks too. Only the
  // policy already in force is exempt, unlike add_rules_lockout, which stays silent when access is
  // already blocked.
  EXPECT_EQ(default_policy_lockout(closed, kSession, UfwPolicy::reject),
            "No rule allows TCP port 22 from 203.0.113.5, and the default incoming policy is reject.");
  // The allow for port 22 matches before the policy is reached, so the new policy cannot cut this
  // connection.
  EXPECT_EQ(default_policy_lockout(status, kSession, UfwPolicy::reject), std::nullopt);

  FirewallRule v6 = rule(RuleAction::allow, "443");
  v6.family = RuleFamily::v6;
  // A rule for "any" port does not count as opening 443: port_open_to_all wants the port itself
  // named in the rule.
  FirewallRule every_port = rule(RuleAction::allow, "any");
  FirewallRule from_net = rule(RuleAction::allow, "80", "10.0.0.0/8");
  // A limit counts as open, and the list "80,443" is searched entry by entry.
  EXPECT_TRUE(port_open_to_all({rule(RuleAction::limit, "80,443")}, 443));
  EXPECT_FALSE(port_open_to_all({v6, every_port, from_net}, 443));
  // Here the rule does name port 80, so its restricted source alone makes the answer false.
  EXPECT_FALSE(port_open_to_all({from_net}, 80));
  EXPECT_FALSE(port_open_to_all({rule(RuleAction::deny, "80")}, 80));

  FirewallStatus ports;
  ports.sshd_ports = {2222, 22};
  SessionPath on_2222 = kSession;
  on_2222.port = 2222;
  // The session's port and sshd's ports are merged, sorted and freed of duplicates: {2222, 22}
  // with a session on 2222 gives {22, 2222}. With nothing known the list is 22 alone.
  EXPECT_EQ(ssh_port_list(ports, on_2222), (std::vector<std::uint16_t>{22, 2222}));
  EXPECT_EQ(ssh_port_list(FirewallStatus{}, std::nullopt), std::vector<std::uint16_t>{22});
}

TEST(FirewallReachability, Zones) {
  FirewallStatus status;
  status.firewalld_running = true;
  status.default_zone = "public";
  // The zone names no service and no port; its target ACCEPT alone is what lets SSH in below.
  FirewalldZone trusted{"trusted", false, false, "ACCEPT", {}, {}, {}, {}, {}};
  FirewalldZone internal{"internal", true, false, "default", {"eth0"}, {}, {"ssh"}, {}, {}};
  FirewalldZone public_zone{"public", true, true, "default", {}, {}, {"ssh"}, {"2200-2300/tcp"}, {}};
  status.zones = {trusted, internal, public_zone};
  status.permanent_zones = status.zones;
  // The interface decides first: eth0 belongs to "internal", so that zone wins over the default
  // "public".
  EXPECT_EQ(connection_zone(status, kSession)->name, "internal");
  EXPECT_EQ(connection_zone(status, std::nullopt)->name, "public");
  FirewallStatus flagged = status;
  // With no default zone named in the status, the flags kept on the zone itself must lead to
  // "public".
  flagged.default_zone.clear();
  flagged.zones = {trusted, public_zone};
  EXPECT_EQ(connection_zone(flagged, std::nullopt)->name, "public");
  EXPECT_FALSE(connection_zone(FirewallStatus{}, kSession).has_value());

  EXPECT_TRUE(zone_allows_ssh(trusted, 22, {22}));
  // The range 2200-2300/tcp covers 2222. The ssh service alone would not, as "internal" shows two
  // checks further on: it has that service and still refuses 2222.
  EXPECT_TRUE(zone_allows_ssh(public_zone, 2222, {22}));
  EXPECT_TRUE(zone_allows_ssh(internal, 22, {22}));
  EXPECT_FALSE(zone_allows_ssh(internal, 2222, {22}));
  // The port number matches but the protocol does not, and SSH needs TCP.
  FirewalldZone udp_only{"u", false, false, "", {}, {}, {}, {"2222/udp"}, {}};
  EXPECT_FALSE(zone_allows_ssh(udp_only, 2222, {22}));

  const FirewalldItem ssh{FirewalldItem::Kind::service, "ssh"};
  EXPECT_EQ(zone_removal_lockout(status, kSession, "internal", ssh),
            "Zone \u201cinternal\u201d handles this connection, and without service ssh nothing in "
            "it allows SSH on TCP port 22.");
  // Removing ssh from a zone that does not handle this connection cannot cut it.
  EXPECT_EQ(zone_removal_lockout(status, kSession, "public", ssh), std::nullopt);
  SessionPath on_2222 = kSession;
  on_2222.port = 2222;
  // No zone lists eth9, so the connection falls to the default zone "public". The ssh service
  // stays there but covers 22 only, so removing the range leaves port 2222 without an entry.
  on_2222.iface = "eth9";
  EXPECT_EQ(zone_removal_lockout(status, on_2222, "public",
                                 {FirewalldItem::Kind::port, "2200-2300/tcp"}),
            "Zone \u201cpublic\u201d handles this connection, and without port 2200-2300/tcp nothing "
            "in it allows SSH on TCP port 2222.");
  // The zones are still in the status, but a firewalld that is not running filters nothing, so no
  // removal can lock anyone out.
  status.firewalld_running = false;
  EXPECT_EQ(zone_removal_lockout(status, kSession, "internal", ssh), std::nullopt);
}

// A deny of an application profile is judged on the profile's ports as the reading lists them;
// only a profile whose ports are not known counts as every port, and the warning says so.
TEST(FirewallReachability, ApplicationRulesTakeTheirProfilesPorts) {
  // The status is put together from two readings: the rules of an active ufw, which let port 22
  // in, and the profile ports of the other fixture.
  auto status = parse_firewall_status(test::read_fixture("firewall/state_ufw_active.txt"));
  const auto profiles = parse_firewall_status(test::read_fixture("firewall/state_firewalld_runtime_only.txt"));
  status.app_ports = profiles.app_ports;
  const SessionPath session{"10.213.167.1", "10.213.167.2", 22, "host0"};
  // Protocol and ports stay at their defaults, since the named profile has to supply them.
  const auto app = [](std::string name) {
    FirewallRule r = default_rule();
    r.action = RuleAction::deny;
    r.to_app = std::move(name);
    return r;
  };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Nginx Full", std::nullopt},
      {"Bonjour", std::nullopt},  // 5353/udp and 5298 for both protocols
      {"OpenSSH", "Blocked by the rule \u201cDeny (silently drop) incoming OpenSSH (TCP 22) from anywhere\u201d."},
      {"Custom", "Blocked by the rule \u201cDeny (silently drop) incoming Custom from anywhere\u201d. The ports of the "
                 "application profile \u201cCustom\u201d are not known, so it was judged as covering every port."},
  };
  // The denies are judged as prepended; behind the reading's allow for port 22 they would not be
  // reached and no case could warn.
  for (const auto& [name, want] : cases)
    EXPECT_EQ(add_rules_lockout(status, session, {app(name)}, true), want) << name;

  // The planner guards a deny only when the profile covers the SSH port.
  status.apps = profiles.apps;
  // std::get throws when plan_change answers with anything but a RunPlan, which fails the test.
  const auto plan = [&](std::string name) {
    auto planned = plan_change(op::AddRules{{app(std::move(name))}, false, std::nullopt}, status, session);
    return std::get<RunPlan>(planned);
  };
  EXPECT_FALSE(plan("Nginx Full").guarded);
  // The profile name contains a space, so it has to reach the shell quoted.
  EXPECT_EQ(plan("Nginx Full").command, "ufw deny in from any to any app 'Nginx Full'");
  EXPECT_TRUE(plan("OpenSSH").guarded);
  // The profile names stay known but their ports do not, so "Nginx Full" now counts as covering
  // every port, SSH included, and the same deny becomes guarded.
  status.app_ports.clear();
  EXPECT_TRUE(plan("Nginx Full").guarded);
}

TEST(FirewallView, FactsOfTheLoadedView) {
  // A reading with no tools listed and only sshd's port: the backend is none, and port 2222 comes
  // from sshd because there is no session to take it from.
  const auto fresh = firewall_view(parse_firewall_status(test::section_records("@@TOOLS\n@@SSHD\n2222\n@@END\n")), std::nullopt);
  EXPECT_EQ(fresh.backend, FirewallBackend::none);
  EXPECT_EQ(fresh.ssh_port, 2222);
  EXPECT_TRUE(fresh.pairs.empty());
  EXPECT_FALSE(fresh.session_zone.has_value());
  EXPECT_FALSE(fresh.firewalld_ssh_allowed || fresh.ssh_open_to_all || fresh.http_open ||
               fresh.https_open);
  EXPECT_EQ(fresh.verdict.reason,
            "No rule allows TCP port 2222 from this computer, and the default incoming policy is deny.");

  const auto running = firewall_view(
      parse_firewall_status(test::read_fixture("firewall/state_firewalld_running.txt")),
      SessionPath{"10.213.167.1", "10.213.167.2", 22, "host0"});
  EXPECT_EQ(running.backend, FirewallBackend::firewalld);
  EXPECT_EQ(running.session_zone, "public");
  EXPECT_TRUE(running.firewalld_ssh_allowed);
  EXPECT_TRUE(running.firewalld_ssh_permanent);
  const auto runtime_only = firewall_view(
      parse_firewall_status(test::read_fixture("firewall/state_firewalld_runtime_only.txt")),
      SessionPath{"10.213.167.1", "10.213.167.2", 22, "host0"});
  // SSH is allowed in the running zones but not in the saved ones, so a firewalld reload would
  // drop it. The two flags must therefore stay separate.
  EXPECT_TRUE(runtime_only.firewalld_ssh_allowed);
  EXPECT_FALSE(runtime_only.firewalld_ssh_permanent);
  EXPECT_EQ(view_to_json(runtime_only)["firewalldSshPermanent"], false);

  auto active = firewall_view(
      parse_firewall_status(test::read_fixture("firewall/state_ufw_active.txt")),
      SessionPath{"10.213.167.1", "10.213.167.2", 22, "host0"});
  EXPECT_EQ(active.backend, FirewallBackend::ufw);
  EXPECT_EQ(active.ssh_ports, std::vector<std::uint16_t>{22});
  EXPECT_TRUE(active.ssh_open_to_all);
  EXPECT_TRUE(active.http_open);
  EXPECT_TRUE(active.https_open);
  EXPECT_EQ(active.pairs.size(), 7u);
  EXPECT_EQ(active.verdict.reason,
            "Allowed by the rule \u201cAllow incoming TCP port 22 from anywhere\u201d.");

  // sshd listens on 22 and 2222 while only 22 is open, so ssh_open_to_all is false: one open port
  // is not enough.
  FirewallStatus two_ports;
  two_ports.sshd_ports = {22, 2222};
  two_ports.rules = {rule(RuleAction::allow, "22")};
  EXPECT_FALSE(firewall_view(two_ports, std::nullopt).ssh_open_to_all);
  two_ports.has_ufw = true;
  two_ports.has_firewalld = true;
  two_ports.firewalld_running = true;
  // The backend choice in order: an active ufw wins even over a running firewalld, a running
  // firewalld wins over an inactive ufw, and with both installed and neither in force ufw is
  // taken.
  EXPECT_EQ(choose_backend(two_ports), FirewallBackend::firewalld);
  two_ports.status.active = true;
  EXPECT_EQ(choose_backend(two_ports), FirewallBackend::ufw);
  two_ports.status.active = false;
  two_ports.firewalld_running = false;
  EXPECT_EQ(choose_backend(two_ports), FirewallBackend::ufw);
}

// The previews work on a cache entry passed by pointer. A null entry is accepted and means there
// is no state to judge, so no lockout is reported.
TEST(FirewallPreview, JudgesOnTheKeptEntry) {
  FirewallCacheEntry entry;
  entry.status.status.active = true;
  entry.status.rules = {rule(RuleAction::allow, "22")};
  entry.session = kSession;
  FirewallRule bad_port = rule(RuleAction::allow, "0");
  const std::vector<FirewallRule> deny{rule(RuleAction::deny, "22")};

  const auto empty = preview_rules(&entry, {}, true);
  EXPECT_TRUE(empty.commands.empty() && empty.descriptions.empty());
  EXPECT_FALSE(empty.problem || empty.lockout);

  // A rule with a bad port still yields its command and description, so both lists stay as long as
  // the input; the fault is told in the problem text alone.
  const auto two = preview_rules(&entry, {rule(RuleAction::allow, "80"), bad_port}, false);
  EXPECT_EQ(two.commands.size(), 2u);
  EXPECT_EQ(two.descriptions.size(), 2u);
  EXPECT_EQ(two.problem, "\u201c0\u201d is not a valid port, range or list. Ports are 1\u201365535.");

  const auto appended = preview_rules(&entry, deny, false);
  EXPECT_EQ(appended.lockout, std::nullopt);
  const auto prepended = preview_rules(&entry, deny, true);
  EXPECT_EQ(prepended.commands, std::vector<std::string>{"ufw prepend deny in proto tcp from any to any port 22"});
  EXPECT_EQ(prepended.lockout,
            "Blocked by the rule \u201cDeny (silently drop) incoming TCP port 22 from anywhere\u201d.");
  EXPECT_FALSE(preview_rules(nullptr, deny, true).lockout.has_value());
  // The same rules and session with ufw off: a prepended deny has no effect yet, so no lockout is
  // reported.
  FirewallCacheEntry inactive = entry;
  inactive.status.status.active = false;
  EXPECT_FALSE(preview_rules(&inactive, deny, true).lockout.has_value());

  FirewallCacheEntry closed;
  closed.session = kSession;
  EXPECT_EQ(defaults_lockout(&closed, UfwPolicy::reject),
            "No rule allows TCP port 22 from 203.0.113.5, and the default incoming policy is reject.");
  EXPECT_EQ(defaults_lockout(&closed, UfwPolicy::deny), std::nullopt);
  EXPECT_EQ(defaults_lockout(&closed, UfwPolicy::allow), std::nullopt);
  EXPECT_EQ(defaults_lockout(nullptr, UfwPolicy::reject), std::nullopt);

  const auto json = preview_to_json(prepended);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The order of the keys is checked too. It is not alphabetical, so the JSON type has to keep the
  // order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"commands", "descriptions", "problem", "lockout"}));
}

// The "conn:" line carries client address, client port, server address and server port; the client
// port is dropped. The interface is the word after "dev" on the "route:" line.
TEST(FirewallConnectionProbe, ReadsTheSessionPath) {
  struct Case {
    std::string output;
    // Empty when no usable connection was read; a route line alone does not make a path.
    std::optional<SessionPath> want;
  };
  // The edge cases: repeated spaces are skipped, "+2222" reads as 2222, and a "dev" with no name
  // after it loses only the interface. A missing fourth field, a negative port, or 70000, which is
  // above 65535, voids the whole path. In "conn:::1" the prefix ends at the first colon, which
  // leaves the address ::1.
  const Case cases[] = {
      {test::read_fixture("firewall/connection_probe.txt"),
       SessionPath{"10.213.167.1", "10.213.167.2", 22, "host0"}},
      {"conn:203.0.113.5 51514 198.51.100.7 22\n"
       "route:203.0.113.5 via 198.51.100.1 dev eth0 src 198.51.100.7 uid 1000\nuser:x\n",
       SessionPath{"203.0.113.5", "198.51.100.7", 22, "eth0"}},
      {"conn:203.0.113.5  51514  198.51.100.7  22\n",
       SessionPath{"203.0.113.5", "198.51.100.7", 22, std::nullopt}},
      {"conn:::1 40000 ::1 +2222\nroute:local ::1 dev\n", SessionPath{"::1", "::1", 2222, std::nullopt}},
      {"conn:203.0.113.5 51514 198.51.100.7\nroute:x dev eth0\n", std::nullopt},
      {"conn:203.0.113.5 51514 198.51.100.7 70000\n", std::nullopt},
      {"conn:203.0.113.5 51514 198.51.100.7 -22\n", std::nullopt},
      {"conn:\nuser:x\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_connection_probe(c.output), c.want) << c.output;
}

}  // namespace
}  // namespace quarn::firewall
