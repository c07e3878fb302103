// ufw's status lines, rule tuples, listing columns and numbered listing.
#include <gtest/gtest.h>

#include "core/modules/firewall/state_probe.hpp"
#include "core/modules/firewall/ufw_numbered.hpp"
#include "core/modules/firewall/ufw_rules.hpp"
#include "tests/support/firewall_sections.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// Puts the sections of a case between a tool list that names ufw and the end marker, so a test
// writes only the part it is about. The text must end in a line break, or the end marker would be
// glued to its last line.
FirewallStatus with_ufw(const std::string& sections) {
  return parse_firewall_status(test::section_records("@@TOOLS\nufw\n" + sections + "@@END\n"));
}

TEST(UfwStatus, ListingLinesWinOverTheConfiguration) {
  // The two sources contradict each other on purpose: the listing rejects incoming traffic and
  // logs low, the defaults accept it and log high. A result of reject with "on (low)" can only
  // have come from the listing.
  const auto status = with_ufw(
      "@@UFW_STATUS\nStatus: active\n@@UFW_VERBOSE\nStatus: active\nLogging: on (low)\n"
      "Default: reject (incoming), deny (outgoing), allow (routed)\n"
      "@@UFW_DEFAULTS\nDEFAULT_INPUT_POLICY=\"ACCEPT\"\nLOGLEVEL=high\n");
  EXPECT_EQ(status.status, (UfwStatus{true, UfwPolicy::reject, UfwPolicy::deny, UfwPolicy::allow,
                                      "on (low)", true}));
  EXPECT_FALSE(status.ufw_error.has_value());
}

TEST(UfwStatus, ConfigurationFillsWhatTheListingLeftOpen) {
  struct Case {
    std::string sections;
    UfwStatus want;
  };
  // Values are read with double, single or no quotes and in either letter case; DROP becomes deny
  // and ACCEPT becomes allow. In the second case the listed outgoing policy stays because the
  // defaults don't mention it, while routed changes from the listed allow to deny. In the third,
  // QUEUE is not taken as a policy, which turns the last field false, and LOGLEVEL=full does not
  // displace the listed "off".
  const Case cases[] = {
      {"@@UFW_STATUS\nStatus: inactive\n@@UFW_DEFAULTS\nDEFAULT_INPUT_POLICY=\"DROP\"\n"
       "DEFAULT_OUTPUT_POLICY=\"ACCEPT\"\nDEFAULT_FORWARD_POLICY=\"DROP\"\nLOGLEVEL=low\n",
       {false, UfwPolicy::deny, UfwPolicy::allow, UfwPolicy::deny, "on (low)", true}},
      // Only outgoing and routed named: the configuration is still read and may override them.
      {"@@UFW_STATUS\nStatus: active\nDefault: allow (outgoing), allow (routed)\n"
       "@@UFW_DEFAULTS\nDEFAULT_INPUT_POLICY='reject'\nDEFAULT_FORWARD_POLICY=drop\nLOGLEVEL=off\n",
       {true, UfwPolicy::reject, UfwPolicy::allow, UfwPolicy::deny, "off", true}},
      {"@@UFW_STATUS\nStatus: active\nLogging: off\n@@UFW_DEFAULTS\nDEFAULT_INPUT_POLICY=QUEUE\n"
       "LOGLEVEL=full\n",
       {true, UfwPolicy::deny, UfwPolicy::allow, UfwPolicy::disabled, "off", false}},
  };
  // The section text is the only label a case has, so it is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(with_ufw(c.sections).status, c.want) << c.sections;
}

TEST(UfwStatus, ErrorTextAndApplicationProfiles) {
  const auto refused = with_ufw("@@UFW_STATUS\n" + test::read_fixture("firewall/ufw_status_error.txt"));
  EXPECT_EQ(refused.ufw_error, "ERROR: You need to be root to run this script");
  EXPECT_FALSE(refused.status.active);
  // Sections that are present but empty give an error that is set and holds an empty text. That
  // differs from the unset error of a good status in the first test, so callers must test for
  // presence, not for text.
  EXPECT_EQ(with_ufw("@@UFW_STATUS\n@@UFW_VERBOSE\n").ufw_error, "");
  // A profile line is known by its indent of two blanks: the heading has none and " Half" has one,
  // so both are left out. The blank inside "Nginx Full" belongs to the name.
  const auto apps = with_ufw("@@UFW_APPS\nAvailable applications:\n  Nginx Full\n  OpenSSH\n"
                             " Half\n\n");
  EXPECT_EQ(apps.apps, (std::vector<std::string>{"Nginx Full", "OpenSSH"}));
}

TEST(UfwTuples, ReadsEveryShapeOfTupleLine) {
  // Ten lines give seven rules. The tuple without a direction, the one with the unknown action
  // accept and the line that is no tuple are skipped, so rules[6] comes from the ninth line.
  const auto rules = parse_ufw_tuples(
      "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n"
      "### tuple ### route:allow_log-all any any 0.0.0.0/0 any 0.0.0.0/0 in_eth0!out_eth1\n"
      "### tuple ### allow tcp 80,443 0.0.0.0/0 any 0.0.0.0/0 Apache%20Full - in\n"
      "### tuple ### deny any any 0.0.0.0/0 any 0.0.0.0/0 in comment=6162\n"
      "### tuple ### deny any any 0.0.0.0/0 any 0.0.0.0/0 in comment=616\n"
      "### tuple ### deny any any 0.0.0.0/0 any 0.0.0.0/0 in comment=zz\n"
      "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0\n"
      "### tuple ### accept tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n"
      "### tuple ### deny any any 0.0.0.0/0 any 0.0.0.0/0 out_wg0\n"
      "no tuple here\n",
      RuleFamily::v4);
  ASSERT_EQ(rules.size(), 7u);
  FirewallRule ssh = default_rule();
  ssh.proto = "tcp";
  ssh.to_ports = "22";
  ssh.family = RuleFamily::v4;
  ssh.exact = true;
  EXPECT_EQ(rules[0], ssh);
  // The "route:" prefix makes the rule a forwarded one even though its last word starts with in_.
  // The text after the action's underscore is the logging, and "!" separates the two interfaces.
  EXPECT_EQ(rules[1].direction, RuleDirection::fwd);
  EXPECT_EQ(rules[1].logging, "log-all");
  EXPECT_EQ(rules[1].iface_in, "eth0");
  EXPECT_EQ(rules[1].iface_out, "eth1");
  // %20 is turned back into a blank, and "-" in the place of the second application means there is
  // none.
  EXPECT_EQ(rules[2].to_app, "Apache Full");
  EXPECT_FALSE(rules[2].from_app.has_value());
  // A comment is stored as hex, so 6162 is the bytes 61 and 62, "ab". An odd number of digits
  // (616) or letters outside hex (zz) cannot be decoded and is kept as written rather than lost.
  EXPECT_EQ(rules[3].comment, "ab");
  EXPECT_EQ(rules[4].comment, "616");
  EXPECT_EQ(rules[5].comment, "zz");
  EXPECT_EQ(rules[6].direction, RuleDirection::out);
  EXPECT_EQ(rules[6].iface_out, "wg0");
}

TEST(UfwColumn, ReadsListingColumns) {
  struct Case {
    std::string text;
    UfwColumn want;
  };
  const Case cases[] = {
      {"22/tcp", {"any", "22", "tcp", std::nullopt, std::nullopt, false}},
      {"80,443/tcp", {"any", "80,443", "tcp", std::nullopt, std::nullopt, false}},
      {"Anywhere", {}},
      {"Anywhere (v6)", {"any", "any", std::nullopt, std::nullopt, std::nullopt, true}},
      {"10.0.0.0/8 22/tcp", {"10.0.0.0/8", "22", "tcp", std::nullopt, std::nullopt, false}},
      {"OpenSSH", {"any", "any", std::nullopt, "OpenSSH", std::nullopt, false}},
      {"Anywhere on eth0", {"any", "any", std::nullopt, std::nullopt, "eth0", false}},
      {"Nginx Full", {"any", "any", std::nullopt, "Nginx Full", std::nullopt, false}},
      {"2222/tcp (v6) on host0", {"any", "2222", "tcp", std::nullopt, "host0", true}},
      {"10.213.167.2 6000:6007/udp", {"10.213.167.2", "6000:6007", "udp", std::nullopt, std::nullopt, false}},
      {"2001:db8::/32", {"2001:db8::/32", "any", std::nullopt, std::nullopt, std::nullopt, true}},
      {"192.0.2.1/udp", {"192.0.2.1", "any", "udp", std::nullopt, std::nullopt, false}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ufw_column(c.text), c.want) << c.text;
}

TEST(UfwNumbered, CapturedListingGivesNumbersColumnsFlagsAndComments) {
  const auto rules = parse_ufw_numbered(test::read_fixture("firewall/ufw_numbered.txt"));
  ASSERT_EQ(rules.size(), 11u);
  // The columns follow the printed listing so the table reads like the capture. NumberedRule has
  // another field order, so the comparison below puts them in place by hand.
  struct Row {
    std::uint32_t number;
    std::string to;
    RuleAction action;
    RuleDirection direction;
    std::string from;
    std::string comment;
    std::string log;
  };
  // Rules 7 to 9 are covered by the count alone. Interface names and "(v6)" stay inside the column
  // text here; taking them apart is the work of parse_ufw_column.
  const Row rows[] = {
      {1, "22/tcp", RuleAction::allow, RuleDirection::in, "Anywhere", "SSH", ""},
      {2, "2222/tcp on host0", RuleAction::limit, RuleDirection::in, "Anywhere", "", "log"},
      {3, "10.213.167.2 6000:6007/udp", RuleAction::allow, RuleDirection::in, "10.0.0.0/8", "", ""},
      {4, "OpenSSH", RuleAction::allow, RuleDirection::in, "Anywhere", "", ""},
      {5, "Anywhere on wg0", RuleAction::allow, RuleDirection::fwd, "10.0.0.0/8 on host0", "", ""},
      {6, "80,443/tcp", RuleAction::allow, RuleDirection::in, "Anywhere", "Web \u2013 caf\u00e9", ""},
      {10, "80,443/tcp (v6)", RuleAction::allow, RuleDirection::in, "Anywhere (v6)", "Web \u2013 caf\u00e9", ""},
      {11, "2001:db8::/32", RuleAction::reject, RuleDirection::out, "Anywhere (v6)", "", ""},
  };
  for (const auto& row : rows) {
    // The index works because the captured rules are numbered from 1 without a gap, and the size
    // assertion above keeps number 11 within the list.
    const auto& got = rules[row.number - 1];
    EXPECT_EQ(got, (NumberedRule{row.to, row.from, row.comment, row.log, row.number, row.direction,
                                 row.action}))
        << row.number;
  }
}

TEST(UfwNumbered, LinesThatDoNotFitAreSkipped) {
  struct Case {
    std::string line;
    std::vector<NumberedRule> want;
  };
  // A missing direction reads as in, and "#" starts the comment even when no source column stands
  // before it. Of "(log-all, out)" only the logging is kept, and the direction stays in.
  // 4294967296 is one more than a 32-bit number holds, so that line is dropped instead of wrapping
  // to 0.
  const Case cases[] = {
      {"[ 3] 80/tcp (v6) DENY IN Anywhere (v6) (log)",
       {{"80/tcp (v6)", "Anywhere (v6)", "", "log", 3, RuleDirection::in, RuleAction::deny}}},
      {"[ 2] Anywhere DENY OUT 10.0.0.5 # block",
       {{"Anywhere", "10.0.0.5", "block", "", 2, RuleDirection::out, RuleAction::deny}}},
      {"[ 4] 22 ALLOW # only a comment",
       {{"22", "", "only a comment", "", 4, RuleDirection::in, RuleAction::allow}}},
      {"[ 5] 22 ALLOW IN Anywhere (log-all, out)",
       {{"22", "Anywhere", "", "log-all", 5, RuleDirection::in, RuleAction::allow}}},
      {"[4294967296] 22 ALLOW IN Anywhere", {}},
      {"[ 1] 22 ACCEPT IN Anywhere", {}},
      {"Status: inactive", {}},
      {"ERROR: You need to be root to run this script", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ufw_numbered(c.line), c.want) << c.line;
}

TEST(UfwRuleList, DisagreeingSourcesAreRebuiltFromTheListing) {
  const std::string tuples =
      "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n"
      "### tuple ### deny tcp 23 0.0.0.0/0 any 0.0.0.0/0 in\n";
  const auto listing = parse_ufw_numbered(
      "[ 1] 22/tcp ALLOW IN Anywhere\n[ 2] 23/tcp DENY IN Anywhere # telnet\n");
  // Both sources describe the same two rules, so the tuples stay exact and take the number,
  // comment and printed column from the listing, which the tuples don't have.
  const auto matched = ufw_rule_list(listing, tuples, "", true);
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_TRUE(matched[1].exact);
  EXPECT_EQ(matched[1].number, 2u);
  EXPECT_EQ(matched[1].comment, "telnet");
  EXPECT_EQ(matched[1].display_to, "23/tcp");

  // One different action is enough to give up the tuples for the whole list: rule 0 still agrees
  // but is no longer exact either. Port and protocol are then read back from the column "23/tcp".
  auto differing = listing;
  differing[1].action = RuleAction::reject;
  const auto rebuilt = ufw_rule_list(differing, tuples, "", true);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_FALSE(rebuilt[0].exact);
  EXPECT_EQ(rebuilt[1].action, RuleAction::reject);
  EXPECT_EQ(rebuilt[1].to_ports, "23");
  EXPECT_EQ(rebuilt[1].proto, "tcp");
  EXPECT_EQ(rebuilt[1].family, RuleFamily::v4);

  // With nothing listed the last argument decides: true trusts the empty listing, false falls back
  // to the two tuples.
  EXPECT_TRUE(ufw_rule_list({}, tuples, "", true).empty());
  EXPECT_EQ(ufw_rule_list({}, tuples, "", false).size(), 2u);
}

}  // namespace
}  // namespace quarn::firewall
