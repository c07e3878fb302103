// ufw command lines, plain-language descriptions and rule pairs.
#include <gtest/gtest.h>

#include "core/modules/firewall/rule_text.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "core/modules/firewall/ufw_command.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Each starts
// from default_rule(), which lets a case list just the fields that differ from an unrestricted
// incoming allow.
FirewallRule rule_with(void (*set)(FirewallRule&)) {
  FirewallRule rule = default_rule();
  set(rule);
  return rule;
}

// Pins the word order of the command: route, then the extra word, action, direction with
// interfaces, logging, protocol, source, destination, trailing words. The rule's own comment is
// not printed: the delete case sets "x y" and expects no comment clause. An app on either side
// drops the proto clause, and DNS as source app also hides source port 53.
TEST(UfwRuleCommand, WorkedExamples) {
  struct Case {
    FirewallRule rule;
    // With "prepend" the word lands before the action, but after route for a forwarded rule: "ufw
    // route prepend allow".
    std::optional<std::string_view> extra;
    // Each element is quoted separately, and just when it needs it: single stays bare, SSH access
    // gets single quotes, and an embedded quote closes the string, adds \' and reopens it. An
    // empty address also has to become '' so that the argument is not lost.
    std::vector<std::string> trailing;
    std::string want;
  };
  const FirewallRule ssh = rule_with([](FirewallRule& r) { r.proto = "tcp"; r.to_ports = "22"; });
  const Case cases[] = {
      {ssh, std::nullopt, {}, "ufw allow in proto tcp from any to any port 22"},
      {ssh, "prepend", {"comment", "SSH access"},
       "ufw prepend allow in proto tcp from any to any port 22 comment 'SSH access'"},
      {rule_with([](FirewallRule& r) { r.proto = "tcp"; r.to_ports = "22"; r.comment = "x y"; }),
       "delete", {}, "ufw delete allow in proto tcp from any to any port 22"},
      {rule_with([](FirewallRule& r) {
         // A forwarded rule prints in and out just as part of an interface clause, so without
         // interfaces neither word appears. Incoming and outgoing rules keep their direction word
         // and ignore the interface of the opposite side.
         r.direction = RuleDirection::fwd; r.iface_in = "eth0"; r.iface_out = "wg0"; r.from_addr = "10.0.0.0/8";
       }),
       std::nullopt, {}, "ufw route allow in on eth0 out on wg0 from 10.0.0.0/8 to any"},
      {rule_with([](FirewallRule& r) { r.proto = "tcp"; r.to_app = "Nginx Full"; }), std::nullopt, {},
       "ufw allow in from any to any app 'Nginx Full'"},
      {rule_with([](FirewallRule& r) {
         r.action = RuleAction::limit; r.logging = "log"; r.proto = "tcp"; r.to_ports = "22"; r.iface_in = "eth0";
       }),
       std::nullopt, {}, "ufw limit in on eth0 log proto tcp from any to any port 22"},
      {rule_with([](FirewallRule& r) {
         r.action = RuleAction::deny; r.direction = RuleDirection::out; r.to_addr = "2001:db8::/32";
       }),
       std::nullopt, {}, "ufw deny out from any to 2001:db8::/32"},
      {default_rule(), std::nullopt, {}, "ufw allow in from any to any"},
      {rule_with([](FirewallRule& r) { r.direction = RuleDirection::fwd; }), "prepend", {},
       "ufw route prepend allow from any to any"},
      {rule_with([](FirewallRule& r) { r.iface_out = "eth1"; }), std::nullopt, {}, "ufw allow in from any to any"},
      {rule_with([](FirewallRule& r) { r.direction = RuleDirection::out; r.iface_in = "eth1"; }), std::nullopt,
       {}, "ufw allow out from any to any"},
      {rule_with([](FirewallRule& r) { r.proto = "udp"; r.from_app = "DNS"; r.from_ports = "53"; }),
       std::nullopt, {}, "ufw allow in from any app DNS to any"},
      {default_rule(), std::nullopt, {"comment", "single"}, "ufw allow in from any to any comment single"},
      {default_rule(), std::nullopt, {"comment", "it's $(x)"},
       "ufw allow in from any to any comment 'it'\\''s $(x)'"},
      {rule_with([](FirewallRule& r) { r.to_addr = ""; }), std::nullopt, {}, "ufw allow in from any to ''"},
      {rule_with([](FirewallRule& r) { r.iface_in = "--dry-run"; }), std::nullopt, {},
       "ufw allow in on --dry-run from any to any"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(ufw_rule_command(c.rule, c.extra, c.trailing), c.want);
}

// The wording depends on direction: an incoming rule names its source even when it is anywhere and
// mentions a destination just when one is set, an outgoing rule does the reverse, and a forwarded
// rule names both.
TEST(FirewallRuleText, Descriptions) {
  struct Case {
    FirewallRule rule;
    std::string want;
  };
  const Case cases[] = {
      {rule_with([](FirewallRule& r) { r.proto = "tcp"; r.to_ports = "22"; }),
       "Allow incoming TCP port 22 from anywhere"},
      {rule_with([](FirewallRule& r) {
         r.action = RuleAction::limit; r.proto = "tcp"; r.to_ports = "22"; r.logging = "log";
       }),
       "Rate-limit incoming TCP port 22 from anywhere; blocks an address after 6 connections in 30 s; "
       "logs new connections"},
      {rule_with([](FirewallRule& r) {
         // A range turns the colon into an en dash and makes the noun plural, so 6000:6007 reads
         // "ports 6000–6007". A list such as 80,443 gains a space after the comma, except inside
         // the parentheses after an app name.
         r.action = RuleAction::deny; r.proto = "udp"; r.to_ports = "6000:6007"; r.to_addr = "10.0.0.5";
         r.from_addr = "192.0.2.0/24";
       }),
       "Deny (silently drop) incoming UDP ports 6000\u20136007 to 10.0.0.5 from 192.0.2.0/24"},
      {rule_with([](FirewallRule& r) { r.to_ports = "80,443"; }),
       "Allow incoming TCP+UDP ports 80, 443 from anywhere"},
      {default_rule(), "Allow incoming traffic on every port from anywhere"},
      {rule_with([](FirewallRule& r) { r.proto = "tcp"; r.to_app = "OpenSSH"; r.to_ports = "22"; }),
       "Allow incoming OpenSSH (TCP 22) from anywhere"},
      {rule_with([](FirewallRule& r) { r.to_app = "Web"; r.to_ports = "80:90,443"; }),
       "Allow incoming Web (TCP+UDP 80\u201390,443) from anywhere"},
      {rule_with([](FirewallRule& r) { r.action = RuleAction::deny; r.direction = RuleDirection::out; }),
       "Deny (silently drop) outgoing traffic on every port to anywhere"},
      {rule_with([](FirewallRule& r) {
         r.direction = RuleDirection::fwd; r.iface_in = "eth0"; r.iface_out = "eth1";
       }),
       "Allow forwarded traffic on every port from anywhere to anywhere, arriving on eth0, leaving on eth1"},
      {rule_with([](FirewallRule& r) {
         // Source ports go in parentheses after the address, so they cannot be mistaken for the
         // destination port. With no destination port the protocol describes the traffic instead,
         // and esp keeps its lower case.
         r.action = RuleAction::reject; r.proto = "esp"; r.from_ports = "500,4500"; r.logging = "log-all";
       }),
       "Reject incoming esp traffic from anywhere (source ports 500, 4500); logs every packet"},
      {rule_with([](FirewallRule& r) { r.proto = "tcp"; r.from_app = "DNS"; r.direction = RuleDirection::out; r.from_addr = "10.0.0.1"; }),
       "Allow outgoing TCP traffic to anywhere from 10.0.0.1 (source app DNS)"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_rule(c.rule), c.want);
  // Empty input still yields the noun and its trailing space, so a caller with no ports has to
  // choose other wording itself.
  EXPECT_EQ(port_words(""), "port ");
  EXPECT_EQ(firewalld_item_text({FirewalldItem::Kind::service, "ssh"}), "service ssh");
  EXPECT_EQ(firewalld_item_option({FirewalldItem::Kind::port, "8080/tcp"}), "port=8080/tcp");
}

TEST(FirewallRulePairs, CapturedRulesPairWithTheirTwins) {
  const auto status = parse_firewall_status(test::read_fixture("firewall/state_ufw_active.txt"));
  const auto pairs = build_rule_pairs(status.rules, 22);
  // The checks below index up to pairs[6], so a wrong size must stop the test here.
  ASSERT_EQ(pairs.size(), 7u);
  const auto& ssh = pairs[0];
  // The id joins family, number and rule key for both halves with a plus sign. The twins have
  // different numbers, 1 and 7, but the same key. The comment SSH is not part of the key.
  EXPECT_EQ(ssh.id, "v4#1#allow|in|tcp|any|22|any|any|-|-|-|-|+v6#7#allow|in|tcp|any|22|any|any|-|-|-|-|");
  ASSERT_TRUE(ssh.twin.has_value());
  EXPECT_EQ(ssh.twin->number, 7u);
  EXPECT_EQ(ssh.description, "Allow incoming TCP port 22 from anywhere");
  EXPECT_EQ(ssh.technical, "22/tcp  \u2190  Anywhere   \u21c4   22/tcp (v6)  \u2190  Anywhere (v6)");
  EXPECT_EQ(ssh.add_command, "ufw allow in proto tcp from any to any port 22 comment SSH");
  // Unlike add_command, the delete form leaves out the comment.
  EXPECT_EQ(ssh.delete_command, "ufw delete allow in proto tcp from any to any port 22");
  EXPECT_TRUE(ssh.touches_ssh);
  EXPECT_FALSE(pairs[1].touches_ssh);  // the limit on 2222 while SSH is on 22
  EXPECT_FALSE(pairs[2].twin.has_value());  // the IPv4-only UDP range
  // A rule without a twin keeps the separator, so its id ends in a bare plus sign.
  EXPECT_EQ(pairs[2].id.back(), '+');
  EXPECT_EQ(pairs[3].twin->to_app, "OpenSSH");
  EXPECT_EQ(pairs[5].add_command, "ufw allow in proto tcp from any to any port 80,443 comment "
                                  "'Web \u2013 caf\u00e9'");
  // The routed rule and the IPv6-only reject, each alone; the v6 one last.
  EXPECT_EQ(pairs[4].primary.direction, RuleDirection::fwd);
  EXPECT_FALSE(pairs[4].twin.has_value());
  EXPECT_EQ(pairs[6].primary.action, RuleAction::reject);
  EXPECT_EQ(pairs[6].primary.family, RuleFamily::v6);
  // The same rules with SSH on 2222 flip the result for the limit rule, so the flag follows the
  // port passed in, not a fixed 22.
  EXPECT_TRUE(build_rule_pairs(status.rules, 2222)[1].touches_ssh);
}

TEST(FirewallRulePairs, PairingOrderAndTechnicalText) {
  FirewallRule v4 = default_rule();
  v4.family = RuleFamily::v4;
  v4.proto = "tcp";
  v4.to_ports = "22";
  FirewallRule v6 = v4;
  v6.family = RuleFamily::v6;
  FirewallRule both = default_rule();
  // The v4 rule takes one of the two identical v6 rules as its twin, although a v6 rule comes
  // first in the input. The leftover v6 rule moves behind the both-family rule, giving v4 with
  // twin, both, v6.
  const auto pairs = build_rule_pairs({v6, v4, v6, both}, 22);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].primary.family, RuleFamily::v4);
  ASSERT_TRUE(pairs[0].twin.has_value());
  EXPECT_EQ(pairs[1].primary.family, RuleFamily::both);
  EXPECT_EQ(pairs[2].primary.family, RuleFamily::v6);
  EXPECT_FALSE(pairs[2].twin.has_value());
  // A rule without a number shows a dash in that place.
  EXPECT_EQ(pairs[1].id, "both#-#allow|in|any|any|any|any|any|-|-|-|-|+");
  EXPECT_EQ(pairs[1].technical, pairs[1].add_command);
  FirewallRule app = default_rule();
  app.to_app = "Custom";
  // An app rule that is not marked exact counts as touching SSH even though its ports are
  // unspecified.
  EXPECT_TRUE(build_rule_pairs({app}, 2222)[0].touches_ssh);
  app.exact = true;
  EXPECT_TRUE(build_rule_pairs({app}, 2222)[0].touches_ssh);  // "any" ports cover every port
  // With exact still set, changing the protocol to UDP is enough to clear the flag, even though
  // the ports still cover 2222.
  app.proto = "udp";
  EXPECT_FALSE(build_rule_pairs({app}, 2222)[0].touches_ssh);
}

}  // namespace
}  // namespace quarn::firewall
