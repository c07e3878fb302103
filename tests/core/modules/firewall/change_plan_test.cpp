// The change planner on captured readings: commands, titles, guard flags and refusals per kind.
#include <gtest/gtest.h>

#include "core/modules/firewall/change_plan.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// Feeds captured firewall readings to plan_change and compares the plan it returns, without
// running a command. A fixture text becomes a FirewallStatus and goes in beside one operation and
// the optional path of the SSH session; out comes a command to run, a deletion by rule number, or
// a refusal. describe flattens a plan to one line, so that run_cases can compare whole tables of
// them. Tests also change fields of the parsed status to reach further states. The last tests
// judge firewalld changes on both the running and the permanent zones, since a reload puts the
// second in place of the first.
FirewallStatus fixture_status(const std::string& name) {
  return parse_firewall_status(test::read_fixture("firewall/" + name));
}

std::optional<SessionPath> fixture_session() {
  return parse_connection_probe(test::read_fixture("firewall/connection_probe.txt"));
}

Refusal problem(std::string m) { return {Refusal::Kind::problem, std::move(m), {}}; }
Refusal nothing(std::string m) { return {Refusal::Kind::nothing, std::move(m), {}}; }
// The arguments come in reading order, title then reason, but the aggregate stores the message
// first, so they are swapped here.
Refusal lockout(std::string t, std::string r) { return {Refusal::Kind::lockout, std::move(r), std::move(t)}; }

FirewallRule tcp(RuleAction action, std::string ports, std::string comment = "") {
  FirewallRule r = default_rule();
  r.action = action;
  r.proto = "tcp";
  r.to_ports = std::move(ports);
  r.comment = std::move(comment);
  return r;
}

// The flags print as digits in the order guarded, firewalld, active_before, so a plain disable
// gives run[Disable firewall|ufw disable|001]. A failed compare then shows the whole plan in
// words.
std::string describe(const ChangePlan& plan) {
  if (auto* run = std::get_if<RunPlan>(&plan))
    return "run[" + run->title + "|" + run->command + "|" + std::to_string(run->guarded) +
           std::to_string(run->firewalld) + std::to_string(run->active_before) + "]";
  if (auto* del = std::get_if<NumberedDelete>(&plan)) return "numbered[" + std::to_string(del->targets.size()) + "]";
  const auto& r = std::get<Refusal>(plan);
  return "refusal[" + std::to_string(int(r.kind)) + "|" + r.title + "|" + r.message + "|" + r.offer + "]";
}

struct Case {
  std::string what;
  Op op;
  ChangePlan want;
};

void run_cases(const FirewallStatus& status, const std::optional<SessionPath>& session,
               const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(describe(plan_change(c.op, status, session)), describe(c.want)) << c.what;
}

const std::string kFreshVerdict =
    "No rule allows TCP port 22 from 10.213.167.1, and the default incoming policy is deny.";

TEST(FirewallChangePlan, UfwSwitchesLoggingAndDefaultsOnAFreshHost) {
  const auto status = fixture_status("state_fresh.txt");
  // These two facts carry the expectations: with ufw off nothing can cut SSH now, so no plan here
  // is guarded, and without rules a change that would leave SSH to a closed policy is refused.
  ASSERT_FALSE(status.status.active);
  ASSERT_TRUE(status.rules.empty());
  // The three flags of a RunPlan are guarded, firewalld and active_before. The last is true in the
  // plans here although ufw is off; EnableUfw in the test with ufw active is expected with false.
  // Default policies are compared with those in force, and just the differing directions become
  // commands: deny to allow on incoming gives one command.
  run_cases(status, fixture_session(), {
      {"enable without an SSH rule", op::EnableUfw{},
       lockout("Enabling the firewall now would lock you out",
               kFreshVerdict + " New SSH logins on port 22 would be dropped as soon as the firewall starts.")},
      {"disable", op::DisableUfw{}, RunPlan{"Disable firewall", "ufw disable", false, false, true}},
      {"reload while inactive: no judgement, unguarded", op::ReloadUfw{},
       RunPlan{"Reload firewall", "ufw reload", false, false, true}},
      {"reset", op::ResetUfw{}, RunPlan{"Reset firewall", "ufw --force reset", false, false, true}},
      {"logging", op::SetLogging{"medium"}, RunPlan{"Set logging to medium", "ufw logging medium", false, false, true}},
      {"logging is case-sensitive", op::SetLogging{"Medium"}, problem("Unknown logging level.")},
      {"incoming disabled", op::SetDefaults{UfwPolicy::disabled, UfwPolicy::allow, UfwPolicy::disabled},
       problem("Incoming and outgoing traffic need allow, deny or reject.")},
      {"the policies in force", op::SetDefaults{UfwPolicy::deny, UfwPolicy::allow, UfwPolicy::disabled},
       nothing("Nothing to change.")},
      {"routed disabled is never applied", op::SetDefaults{UfwPolicy::deny, UfwPolicy::allow, UfwPolicy::disabled},
       nothing("Nothing to change.")},
      {"deny to allow, inactive: one unguarded command",
       op::SetDefaults{UfwPolicy::allow, UfwPolicy::allow, UfwPolicy::disabled},
       RunPlan{"Change default policies", "ufw default allow incoming", false, false, true}},
      {"reject without an SSH rule locks out, also inactive",
       op::SetDefaults{UfwPolicy::reject, UfwPolicy::allow, UfwPolicy::disabled},
       lockout("This default policy would lock you out",
               "With incoming traffic set to \u201creject\u201d, SSH needs its own allow rule. "
               "No rule allows TCP port 22 from 10.213.167.1, and the default incoming policy is reject.")},
      {"allowSshFirst with ufw inactive and firewalld stopped uses ufw", op::AllowSshFirst{},
       RunPlan{"Allow SSH (port 22)", "ufw prepend allow in proto tcp from any to any port 22 comment SSH", false, false, true}},
  });
}

TEST(FirewallChangePlan, LockoutWithoutSessionNamesThisComputerAndPort22) {
  auto status = fixture_status("state_fresh.txt");
  // With no sshd ports read and no session, the planner falls back to port 22 and says "this
  // computer" for the address, so a lock-out is still found rather than missed.
  status.sshd_ports.clear();
  EXPECT_EQ(describe(plan_change(op::EnableUfw{}, status, std::nullopt)),
            describe(lockout("Enabling the firewall now would lock you out",
                             "No rule allows TCP port 22 from this computer, and the default "
                             "incoming policy is deny. New SSH logins on port 22 would be dropped "
                             "as soon as the firewall starts.")));
}

TEST(FirewallChangePlan, UfwChangesWhileActive) {
  const auto status = fixture_status("state_ufw_active.txt");
  ASSERT_TRUE(status.status.active);
  const auto session = fixture_session();
  // The same rule is used appended and prepended. ufw takes the first match, so behind the allow
  // it changes nothing for SSH and is only guarded, while in front of it SSH is blocked and the
  // change is refused.
  FirewallRule deny22 = tcp(RuleAction::deny, "22");
  FirewallRule bad = tcp(RuleAction::allow, "70000");
  FirewallRule worse = tcp(RuleAction::allow, "0");
  FirewallRule app = default_rule();
  app.to_app = "No Such App";
  // By position in the capture, 0 and 6 are the two halves of the SSH rule, as 5 and 9 are of the
  // web rule. A capture with other rules would shift these indexes.
  FirewallRule ssh_v4 = status.rules[0];
  FirewallRule ssh_v6 = status.rules[6];
  FirewallRule web = status.rules[5];
  // A copy with another port matches no rule in the status, which stands for a rule deleted or
  // edited elsewhere since the list was read.
  FirewallRule changed = web;
  changed.to_ports = "8443";
  // Opening a port needs no guard, but enabling, reloading and a deny on the SSH port do. A
  // comment is changed by giving the same rule again with the new text, and an empty text still
  // goes on the command line as ''. The pair of web rules needs one delete command, since the rule
  // text names no address family and so covers both halves.
  run_cases(status, session, {
      {"enable with SSH allowed: guarded, off before", op::EnableUfw{},
       RunPlan{"Enable firewall", "ufw --force enable", true, false, false}},
      {"reload while active: guarded", op::ReloadUfw{}, RunPlan{"Reload firewall", "ufw reload", true, false, true}},
      {"add two prepended rules", op::AddRules{{tcp(RuleAction::allow, "8080"), tcp(RuleAction::allow, "9090", "x y")}, true, std::nullopt},
       RunPlan{"Add rule", "ufw prepend allow in proto tcp from any to any port 8080 && ufw prepend allow in proto tcp from any to any port 9090 comment 'x y'", false, false, true}},
      {"an empty title is kept", op::AddRules{{tcp(RuleAction::allow, "8080")}, false, ""},
       RunPlan{"", "ufw allow in proto tcp from any to any port 8080", false, false, true}},
      {"empty list", op::AddRules{{}, false, std::nullopt}, nothing("No rule to add.")},
      {"deny 22 behind the allow: no lock-out but guarded", op::AddRules{{deny22}, false, std::nullopt},
       RunPlan{"Add rule", "ufw deny in proto tcp from any to any port 22", true, false, true}},
      {"deny 22 prepended locks out", op::AddRules{{deny22}, true, std::nullopt},
       lockout("This rule would block your own SSH connection",
               "Blocked by the rule \u201cDeny (silently drop) incoming TCP port 22 from anywhere\u201d.")},
      {"second rule invalid", op::AddRules{{tcp(RuleAction::allow, "80"), bad}, false, std::nullopt},
       problem("\u201c70000\u201d is not a valid port, range or list. Ports are 1\u201365535.")},
      {"both invalid: the first message", op::AddRules{{worse, bad}, false, std::nullopt},
       problem("\u201c0\u201d is not a valid port, range or list. Ports are 1\u201365535.")},
      {"unknown profile", op::AddRules{{app}, false, std::nullopt},
       problem("ufw has no application profile \u201cNo Such App\u201d.")},
      {"allowSsh: 22 open to all", op::AllowSsh{}, nothing("SSH is already allowed from anywhere.")},
      {"allowPort", op::AllowPort{80, "HTTP"},
       RunPlan{"Allow HTTP (port 80)", "ufw allow in proto tcp from any to any port 80 comment HTTP", false, false, true}},
      {"allowPort 0", op::AllowPort{0, "X"}, problem("Invalid port.")},
      {"allowPort label with a blank", op::AllowPort{80, "my web"}, problem("Invalid port.")},
      {"allowPort empty label", op::AllowPort{80, ""}, problem("Invalid port.")},
      {"edit comment", op::EditComment{web, "shop"},
       RunPlan{"Update comment", "ufw allow in proto tcp from any to any port 80,443 comment shop", false, false, true}},
      {"edit comment to empty", op::EditComment{web, ""},
       RunPlan{"Update comment", "ufw allow in proto tcp from any to any port 80,443 comment ''", false, false, true}},
      {"edit comment with an apostrophe", op::EditComment{web, "it's"},
       problem("ufw does not accept an apostrophe in a comment.")},
      {"edit comment of a changed rule", op::EditComment{changed, "x"},
       nothing("That rule no longer exists; the list was refreshed.")},
      {"delete a pair read exactly: the first match by its rule text", op::Delete{{web, status.rules[9]}},
       RunPlan{"Delete rule", "ufw delete allow in proto tcp from any to any port 80,443", false, false, true}},
      {"delete a rule that is gone", op::Delete{{changed}}, nothing("That rule no longer exists; the list was refreshed.")},
  });
  // The OpenSSH profile and the limit on 2222 still let SSH in on 22, so deleting the 22 pair is
  // no lock-out, but it opens the SSH port: guarded.
  const auto plan = plan_change(op::Delete{{ssh_v4, ssh_v6}}, status, session);
  // std::get below throws on another alternative; the assert ends the test first and prints the
  // plan.
  ASSERT_TRUE(std::holds_alternative<RunPlan>(plan)) << describe(plan);
  EXPECT_TRUE(std::get<RunPlan>(plan).guarded);
}

TEST(FirewallChangePlan, DeletionLockoutAndNumberedOrder) {
  auto status = fixture_status("state_ufw_active.txt");
  const auto session = fixture_session();
  // Keep only the SSH pair and the web pair.
  std::vector<FirewallRule> kept = {status.rules[0], status.rules[5], status.rules[6], status.rules[9]};
  // After this, 0 and 2 are the SSH halves and 1 and 3 the web halves. Each rule keeps the number
  // it had in the listing, which the deletion by number below depends on.
  status.rules = kept;
  const op::Delete ssh_pair{{kept[0], kept[2]}};
  EXPECT_EQ(describe(plan_change(ssh_pair, status, session)),
            describe(lockout("Deleting this rule would lock you out", kFreshVerdict)));
  auto inactive = status;
  inactive.status.active = false;
  const auto unguarded = plan_change(ssh_pair, inactive, session);
  ASSERT_TRUE(std::holds_alternative<RunPlan>(unguarded)) << describe(unguarded);
  EXPECT_FALSE(std::get<RunPlan>(unguarded).guarded);

  // Already locked out before: never a lock-out refusal.
  auto closed = status;
  // Port 22 ends up with a deny and no allow, so SSH is blocked before the deletion and after it;
  // the deletion takes no access away and gets a plan.
  closed.rules = {kept[1], kept[3]};
  closed.rules.push_back(kept[0]);
  closed.rules.back().action = RuleAction::deny;
  EXPECT_TRUE(std::holds_alternative<RunPlan>(plan_change(op::Delete{{closed.rules.back()}}, closed, session)));

  // Rules read from the listing alone are deleted by number, highest first.
  auto loose = status;
  for (auto& r : loose.rules) r.exact = false;
  const auto numbered = plan_change(op::Delete{{loose.rules[1], loose.rules[3]}}, loose, session);
  ASSERT_TRUE(std::holds_alternative<NumberedDelete>(numbered)) << describe(numbered);
  const auto& del = std::get<NumberedDelete>(numbered);
  ASSERT_EQ(del.targets.size(), 2u);
  // Positions 1 and 3 carry the numbers 6 and 10. ufw renumbers after each deletion: with 6 gone
  // first, the old 10 would be 9, and deleting 10 would hit another rule or none.
  EXPECT_EQ(del.targets[0].number, 10u);
  EXPECT_EQ(del.targets[1].number, 6u);
  EXPECT_EQ(del.title, "Delete rule");
  EXPECT_FALSE(del.guarded);
  EXPECT_TRUE(del.active_before);
}

TEST(FirewallChangePlan, AllowSshAddsOnlyThePortsNotOpenToAll) {
  auto status = fixture_status("state_ufw_inactive_saved.txt");
  auto session = fixture_session();
  status.sshd_ports = {22, 2222};
  // Only a v6 rule opens 22: it does not count.
  FirewallRule v6 = tcp(RuleAction::allow, "22");
  // An IPv6-only allow leaves IPv4 logins closed, so both ports get a command; && stops at the
  // first that fails.
  v6.family = RuleFamily::v6;
  status.rules = {v6};
  EXPECT_EQ(describe(plan_change(op::AllowSsh{}, status, session)),
            describe(RunPlan{"Allow SSH (port 22, 2222)",
                             "ufw prepend allow in proto tcp from any to any port 22 comment SSH && "
                             "ufw prepend allow in proto tcp from any to any port 2222 comment SSH",
                             false, false, true}));
  // Now 22 is open to all and only 2222 is added, but the title still lists both ports, so it is
  // not derived from the command.
  status.rules = {tcp(RuleAction::allow, "22")};
  EXPECT_EQ(describe(plan_change(op::AllowSsh{}, status, session)),
            describe(RunPlan{"Allow SSH (port 22, 2222)",
                             "ufw prepend allow in proto tcp from any to any port 2222 comment SSH", false,
                             false, true}));
}

TEST(FirewallChangePlan, DefaultsWhileActive) {
  auto status = fixture_status("state_ufw_active.txt");
  status.status.incoming = UfwPolicy::allow;
  status.status.outgoing = UfwPolicy::allow;
  status.status.routed = UfwPolicy::deny;
  const auto session = fixture_session();
  // Incoming and outgoing differ and routed does not, so two commands are joined. Reject on
  // incoming is no lock-out here because the capture has rules that allow SSH.
  EXPECT_EQ(describe(plan_change(op::SetDefaults{UfwPolicy::reject, UfwPolicy::deny, UfwPolicy::deny},
                                 status, session)),
            describe(RunPlan{"Change default policies",
                             "ufw default reject incoming && ufw default deny outgoing", true,
                             false, true}));
  EXPECT_EQ(describe(plan_change(op::SetDefaults{UfwPolicy::allow, UfwPolicy::allow, UfwPolicy::reject},
                                 status, session)),
            describe(RunPlan{"Change default policies", "ufw default reject routed", true, false, true}));
}

TEST(FirewallChangePlan, ManagerChoiceOfAllowSshFirst) {
  auto status = fixture_status("state_firewalld_running.txt");
  const auto session = fixture_session();
  // The choice rests on these three facts: ufw is installed but off and firewalld runs, so
  // firewalld gets the rule. On the fresh host above, with firewalld stopped, ufw gets it.
  ASSERT_TRUE(status.has_ufw && !status.status.active && status.firewalld_running);
  // A running firewalld takes a permanent change and then a reload to put it in force; a stopped
  // one cannot be reached with firewall-cmd, so the offline tool writes the configuration.
  const std::string firewalld_ssh =
      "if firewall-cmd --state >/dev/null 2>&1; then firewall-cmd --permanent '--zone=public' "
      "'--add-service=ssh' && firewall-cmd --reload; else firewall-offline-cmd '--zone=public' "
      "'--add-service=ssh'; fi";
  EXPECT_EQ(describe(plan_change(op::AllowSshFirst{}, status, session)),
            describe(RunPlan{"Allow SSH in zone public", firewalld_ssh, false, false, true}));
  status.has_ufw = false;
  EXPECT_EQ(describe(plan_change(op::AllowSshFirst{}, status, session)),
            describe(RunPlan{"Allow SSH in zone public", firewalld_ssh, false, false, true}));
  status.has_firewalld = false;
  EXPECT_EQ(describe(plan_change(op::AllowSshFirst{}, status, session)),
            describe(nothing("No firewall manager is installed.")));
}

TEST(FirewallChangePlan, FirewalldItems) {
  using K = FirewalldItem::Kind;
  // A port item is one port or one ascending range, then a slash and a lower-case protocol. Lists
  // as ufw takes them fail, as do 0 and 8010-8000. Service names may hold underscore, hyphen and
  // dot, but no blank or slash.
  const std::pair<FirewalldItem, bool> cases[] = {
      {{K::port, "8080/tcp"}, true},       {{K::port, "8000-8010/udp"}, true},
      {{K::port, "8080"}, false},          {{K::port, "8080/TCP"}, false},
      {{K::port, "8080/tcp/x"}, false},    {{K::port, "80,443/tcp"}, false},
      {{K::port, "0/tcp"}, false},         {{K::port, "8010-8000/tcp"}, false},
      {{K::port, "/tcp"}, false},
      {{K::service, "ssh"}, true},         {{K::service, "my_service-2.alt"}, true},
      {{K::service, "my service"}, false}, {{K::service, "a/b"}, false},
      {{K::service, ""}, false},
  };
  for (const auto& [item, valid] : cases) EXPECT_EQ(valid_firewalld_item(item), valid) << item.value;
}

TEST(FirewallChangePlan, FirewalldChanges) {
  using K = FirewalldItem::Kind;
  const auto running = fixture_status("state_firewalld_running.txt");
  const auto session = fixture_session();
  auto cmd = [](std::string zone, std::string change) {
    return "if firewall-cmd --state >/dev/null 2>&1; then firewall-cmd --permanent '--zone=" + zone +
           "' '" + change + "' && firewall-cmd --reload; else firewall-offline-cmd '--zone=" + zone +
           "' '" + change + "'; fi";
  };
  // Removal is judged by zone: public handles this connection, so losing ssh there is refused and
  // losing a port there is guarded, while home does not handle it and needs no guard. The removals
  // set the firewalld flag even when unguarded. The zone name is looked up before the item is
  // checked, so nope with the bad port x reports the zone.
  run_cases(running, session, {
      {"add ssh to public", op::FirewalldAdd{"public", {K::service, "ssh"}},
       RunPlan{"Add service ssh to public", cmd("public", "--add-service=ssh"), false, false, true}},
      {"zone names are exact", op::FirewalldAdd{"Public", {K::service, "ssh"}},
       problem("firewalld has no zone \u201cPublic\u201d.")},
      {"zone checked before item", op::FirewalldAdd{"nope", {K::port, "x"}},
       problem("firewalld has no zone \u201cnope\u201d.")},
      {"bad item", op::FirewalldAdd{"public", {K::port, "80,443/tcp"}},
       problem("That service or port is not valid.")},
      {"remove ssh from the connection's zone", op::FirewalldRemove{"public", {K::service, "ssh"}},
       lockout("Removing this would lock you out",
               "Zone \u201cpublic\u201d handles this connection, and without service ssh nothing in it allows SSH on TCP port 22.")},
      {"remove ssh from another zone: unguarded", op::FirewalldRemove{"home", {K::service, "ssh"}},
       RunPlan{"Remove service ssh from home", cmd("home", "--remove-service=ssh"), false, true, true}},
      {"remove a port from the connection's zone: guarded", op::FirewalldRemove{"public", {K::port, "8000-8010/tcp"}},
       RunPlan{"Remove port 8000-8010/tcp from public", cmd("public", "--remove-port=8000-8010/tcp"), true, true, true}},
      {"reload while running", op::FirewalldReload{}, RunPlan{"Reload firewalld", "firewall-cmd --reload", true, true, true}},
      // Already running: its rollback must leave it running, not switch it off.
      {"enable: guarded, reload after the start", op::FirewalldEnable{},
       RunPlan{"Enable firewalld", "systemctl enable --now firewalld && firewall-cmd --reload", true, true, true}},
      {"disable", op::FirewalldDisable{}, RunPlan{"Disable firewalld", "systemctl disable --now firewalld", false, false, true}},
  });
  auto stopped = fixture_status("state_firewalld_stopped.txt");
  EXPECT_EQ(describe(plan_change(op::FirewalldReload{}, stopped, session)),
            describe(nothing("firewalld is not running.")));
  // A zone that lists neither the ssh service nor a covering port: enabling locks out.
  for (auto& zone : stopped.zones)
    if (zone.name == "public") zone.services = {"dhcpv6-client"}, zone.ports = {};
  EXPECT_EQ(describe(plan_change(op::FirewalldEnable{}, stopped, session)),
            describe(lockout("Starting firewalld now would lock you out",
                             "Zone \u201cpublic\u201d does not allow SSH on TCP port 22, so new SSH "
                             "logins would be rejected as soon as firewalld starts.")));
  for (auto& zone : stopped.zones)
    if (zone.name == "public") zone.target = "ACCEPT";
  // Target ACCEPT lets in what no item of the zone names, so SSH passes although the service list
  // still lacks ssh.
  EXPECT_TRUE(std::holds_alternative<RunPlan>(plan_change(op::FirewalldEnable{}, stopped, session)));
  // A connection on 2222 while the ssh service names only 22: the port item.
  auto on_2222 = session;
  // The ssh service of the capture covers 22 alone, so adding it would not keep this connection;
  // 2222/tcp is opened instead.
  on_2222->port = 2222;
  EXPECT_EQ(describe(plan_change(op::FirewalldAllowSsh{}, running, on_2222)),
            describe(RunPlan{"Allow SSH in zone public", cmd("public", "--add-port=2222/tcp"), false, false, true}));
}

// SSH allowed in public at runtime only: every change that reloads is judged on the permanent
// configuration it puts in force.
TEST(FirewallChangePlan, FirewalldChangesThatReloadJudgeThePermanentConfiguration) {
  using K = FirewalldItem::Kind;
  // The running public zone allows SSH and the saved one does not, so a reload alone would close
  // port 22.
  auto status = fixture_status("state_firewalld_runtime_only.txt");
  const auto session = fixture_session();
  auto cmd = [](std::string zone, std::string change) {
    return "if firewall-cmd --state >/dev/null 2>&1; then firewall-cmd --permanent '--zone=" + zone +
           "' '" + change + "' && firewall-cmd --reload; else firewall-offline-cmd '--zone=" + zone +
           "' '" + change + "'; fi";
  };
  // Two wordings of one verdict: this for a change that brings a reload with it, the next for a
  // reload asked for directly and for enabling while running.
  const std::string after_change =
      "SSH on TCP port 22 is allowed only in the running configuration: the reload that makes this "
      "change permanent puts the permanent configuration in force, and there zone \u201cpublic\u201d "
      "does not allow it, so new SSH logins would be refused.";
  const std::string after_reload =
      "SSH on TCP port 22 is allowed only in the running configuration: the reload puts the permanent "
      "configuration in force, and there zone \u201cpublic\u201d does not allow it, so new SSH logins "
      "would be refused.";
  // The zone changed makes no difference: adding http to home is refused too, since the reload
  // replaces the running rules of every zone. The two changes that put SSH into the saved public
  // zone pass, as their own reload then keeps port 22 open. Enabling also carries an offer,
  // firewalldAllowSsh, naming that step.
  run_cases(status, session, {
      {"add a port", op::FirewalldAdd{"public", {K::port, "8081/tcp"}}, lockout("Adding this would lock you out", after_change)},
      {"add to another zone", op::FirewalldAdd{"home", {K::service, "http"}}, lockout("Adding this would lock you out", after_change)},
      {"remove the runtime-only port", op::FirewalldRemove{"public", {K::port, "8080/tcp"}},
       lockout("Removing this would lock you out", after_change)},
      {"reload", op::FirewalldReload{}, lockout("Reloading would lock you out", after_reload)},
      {"enable while running reloads too, and names the way out", op::FirewalldEnable{},
       Refusal{Refusal::Kind::lockout,
               "firewalld already runs, and enabling it reloads it. " + after_reload + " Make SSH permanent first.",
               "Enabling firewalld now would lock you out", "firewalldAllowSsh"}},
      {"making SSH permanent is the way out", op::FirewalldAllowSsh{},
       RunPlan{"Allow SSH in zone public", cmd("public", "--add-service=ssh"), false, false, true}},
      {"and so is adding it by hand", op::FirewalldAdd{"public", {K::service, "ssh"}},
       RunPlan{"Add service ssh to public", cmd("public", "--add-service=ssh"), false, false, true}},
  });

  // Once the saved public zone allows SSH, the Part's plans stand.
  for (auto& zone : status.permanent_zones)
    if (zone.name == "public") zone.services.push_back("ssh");
  // With SSH saved, a port can be added without a guard, and the removal case gets the message
  // that names the item, because the removal itself now closes SSH.
  run_cases(status, session, {
      {"add", op::FirewalldAdd{"public", {K::port, "8081/tcp"}},
       RunPlan{"Add port 8081/tcp to public", cmd("public", "--add-port=8081/tcp"), false, false, true}},
      {"reload", op::FirewalldReload{}, RunPlan{"Reload firewalld", "firewall-cmd --reload", true, true, true}},
      {"removing ssh from the saved zone names the item", op::FirewalldRemove{"public", {K::service, "ssh"}},
       lockout("Removing this would lock you out",
               "Zone \u201cpublic\u201d handles this connection, and without service ssh nothing in it allows SSH on TCP port 22.")},
  });

  // SSH judged blocked now as well (the connection got in by a way the analysis does not read,
  // a rich rule say): a change that reloads may take that way away, so it is guarded.
  auto blind = fixture_status("state_firewalld_runtime_only.txt");
  // Takes ssh out of the running zone too: with SSH judged blocked both before and after, the
  // lock-out refusal does not apply, and the guard takes its place.
  for (auto& zone : blind.zones)
    if (zone.name == "public") zone.services = {"dhcpv6-client"};
  run_cases(blind, session, {
      {"add: guarded, with the firewalld rollback", op::FirewalldAdd{"public", {K::port, "8081/tcp"}},
       RunPlan{"Add port 8081/tcp to public", cmd("public", "--add-port=8081/tcp"), true, true, true}},
      {"reload: guarded", op::FirewalldReload{}, RunPlan{"Reload firewalld", "firewall-cmd --reload", true, true, true}},
  });

  // A stopped firewalld is written offline, without a reload: no judgement.
  auto stopped = fixture_status("state_firewalld_runtime_only.txt");
  // Flips one field and leaves the zones as they are, so the missing refusal is due to the stopped
  // state alone.
  stopped.firewalld_running = false;
  EXPECT_EQ(describe(plan_change(op::FirewalldAdd{"public", {K::port, "8081/tcp"}}, stopped, session)),
            describe(RunPlan{"Add port 8081/tcp to public", cmd("public", "--add-port=8081/tcp"), false, false, true}));
}

// Without a saved binding of the connection's interface, a reload hands the connection to the
// default zone even when the running configuration bound it elsewhere: both must allow SSH.
TEST(FirewallChangePlan, ARuntimeOnlyInterfaceBindingDoesNotSurviveTheReload) {
  auto status = fixture_status("state_firewalld_runtime_only.txt");
  // In the running zones the connection's interface, host0, now belongs to home, and public loses
  // ssh, so only home can let SSH in.
  for (auto& zone : status.zones) {
    if (zone.name == "home") zone.interfaces = {"host0"};
    if (zone.name == "public") zone.services = {"dhcpv6-client"};
  }
  const auto verdict = judge_firewalld_reload(status, fixture_session(), std::nullopt);
  EXPECT_TRUE(verdict.now);  // home allows ssh
  // home has no saved binding of host0, so after the reload the default zone public takes the
  // connection, and its saved items do not allow SSH.
  EXPECT_FALSE(verdict.after);
  EXPECT_EQ(verdict.zone, "public");
  // With the binding saved too, home keeps the connection across the reload, and its saved items
  // let SSH in.
  for (auto& zone : status.permanent_zones)
    if (zone.name == "home") zone.interfaces = {"host0"};
  EXPECT_TRUE(judge_firewalld_reload(status, fixture_session(), std::nullopt).after);
}

}  // namespace
}  // namespace quarn::firewall
