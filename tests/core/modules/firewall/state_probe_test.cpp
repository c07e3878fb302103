// The state probe's parser on output captured from the test host's real ufw and firewalld.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/modules/firewall/marker_sections.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/firewall_sections.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// A missing prefix here would break every fixture test at once: names are given relative to the
// firewall fixture directory, and the whole captured text goes through the parser in one call.
FirewallStatus fixture_status(const std::string& name) {
  return parse_firewall_status(test::read_fixture("firewall/" + name));
}

// Builds an expected rule on top of default_rule(), with exact set as the parser sets it for a
// rule read from a tuple. Callers compare whole rules, so a field they leave alone asserts that
// the parser left it at its default too.
FirewallRule tuple(RuleAction action, RuleFamily family) {
  FirewallRule rule = default_rule();
  rule.action = action;
  rule.family = family;
  rule.exact = true;
  return rule;
}

TEST(FirewallMarkerSections, RecordsOfNamesArgumentsAndBodies) {
  const auto b = [](std::string_view text) { return ssh::base64_encode(text); };
  // Text before the first header is skipped, and a carriage return that ends a record line is
  // dropped, as after B. The one inside A's body survives because it is encoded. A bare "@@" still
  // makes a section, with an empty name, so four records come back.
  const auto sections = parse_marker_sections("noise\n@@A|" + b("x y") + "|" + b("one\r\ntwo") + "\n@@\n@@B||" +
                                              b("\nlast") + "\r\n@@END\n");
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0], (MarkerSection{"A", "x y", "one\r\ntwo"}));
  EXPECT_EQ(sections[1], (MarkerSection{"", "", ""}));
  EXPECT_EQ(sections[2], (MarkerSection{"B", "", "\nlast"}));
  EXPECT_EQ(sections[3], (MarkerSection{"END", "", ""}));
  EXPECT_TRUE(parse_marker_sections("no header at all\n").empty());
  // When a name occurs twice the later section wins, and its body keeps its trailing newline.
  const auto map = section_map("@@S||" + b("first") + "\n@@S||" + b("second\n") + "\n");
  EXPECT_EQ(section_body(map, "S"), "second\n");
  // A tool's line that holds a header is the body's text; a section that does not read (a field
  // too few or too many, or one that does not decode) ends the sections there, so no end after it
  // counts.
  const auto listed = parse_firewall_status("@@TOOLS||" + b("ufw") + "\n@@UFW_APPS||" +
                                            b("Available applications:\n  OpenSSH\n  @@END\n  @@UFW_TUPLES4 x") + "\n@@END\n");
  EXPECT_TRUE(listed.complete);
  // The heading line is dropped and each following line loses its indent, so a profile line that
  // looks like a header comes out as an ordinary name.
  EXPECT_EQ(listed.apps, (std::vector<std::string>{"OpenSSH", "@@END", "@@UFW_TUPLES4 x"}));
  // The only end marker here sits inside the encoded body, so the output counts as cut short.
  EXPECT_FALSE(parse_firewall_status("@@TOOLS||" + b("ufw") + "\n@@UFW_APPS||" + b("Available applications:\n@@END")).complete);
  // The three inputs have one field too few, a body with a character outside the base64 alphabet,
  // and one field too many. Each is followed by a well-formed end record, which must not make the
  // reading complete. A header with no bars at all, as in "@@END", is still valid.
  for (const std::string& cut : std::vector<std::string>{"@@TOOLS|" + b("ufw") + "\n@@END\n", "@@TOOLS||" + b("ufw") + "\n@@UFW_STATUS||Status!\n@@END\n",
                                "@@TOOLS||" + b("ufw") + "|" + b("x") + "\n@@END\n"})
    EXPECT_FALSE(parse_firewall_status(cut).complete) << cut;
}

TEST(FirewallStateProbe, ToolsAndSshPortsFromTheirSections) {
  struct Case {
    std::string output;
    std::vector<std::string> tools;
    std::vector<std::uint16_t> ports;
  };
  // Ports in SSHD win outright, so the 9 under SS is ignored in the first case. With SSHD empty,
  // SS is used, and 2222, 22, 22 becomes 22, 2222, sorted and without repeats. The third case
  // drops -1, 65536 and 22abc as no port numbers but takes +2200 as 2200. The last shows that
  // sshd_ports stays empty when nothing usable is found, with no fallback to 22.
  const Case cases[] = {
      {"@@TOOLS\nufw\napt-get\nufw\n@@SSHD\n22\n2222\n@@SS\n9\n", {"apt-get", "ufw"}, {22, 2222}},
      {"@@SSHD\n@@SS\n2222\n22\n22\n", {}, {22, 2222}},
      {"@@SSHD\n-1\n65536\n22abc\n+2200\n", {}, {2200}},
      {"@@SSHD\n-1\n@@SS\n", {}, {}},
  };
  for (const auto& c : cases) {
    const auto status = parse_firewall_status(test::section_records(c.output));
    EXPECT_EQ(status.tools, c.tools) << c.output;
    EXPECT_EQ(status.sshd_ports, c.ports) << c.output;
  }
}

// The state script itself under dash and under BusyBox (its awk, sort, base64 and tr first on
// PATH), where sshd -T gives nothing and ss prints sockets of processes whose short names a login
// chose: only the sockets whose process column names sshd alone are its ports.
TEST(FirewallStateProbe, SsFallbackCountsOnlySshdsOwnSockets) {
  // Only the first two rows may yield ports. In the others the process name itself carries quotes,
  // a comma, a space or a newline, so that a loose search for "sshd" would match. The name on port
  // 4447 breaks its row in two, and the second half has :4448 in the fourth column, where a real
  // row has its local address. Port 4449 is shared by sshd and another process, so it is refused
  // as a whole, and 4450 has no process column.
  const std::string ss_lines =
      "LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=5,fd=3))\n"
      "LISTEN 0 128 [::]:2222 [::]:* users:((\"sshd\",pid=5,fd=4),(\"sshd\",pid=6,fd=4))\n"
      "LISTEN 0 5 127.0.0.1:4444 0.0.0.0:* users:((\"x\",\"sshd\",pid=7,fd=3))\n"
      "LISTEN 0 5 127.0.0.1:4445 0.0.0.0:* users:((\"\"sshd\",pid=8,fd=3))\n"
      "LISTEN 0 5 127.0.0.1:4446 0.0.0.0:* users:((\"sshd x\",pid=9,fd=3))\n"
      "LISTEN 0 5 127.0.0.1:4447 0.0.0.0:* users:((\"a\n1 1 1 :4448 \"sshd\"\",pid=10,fd=3))\n"
      "LISTEN 0 5 127.0.0.1:4449 0.0.0.0:* users:((\"sshd\",pid=5,fd=5),(\"sshd\"x\",pid=11,fd=3))\n"
      "LISTEN 0 5 127.0.0.1:4450 0.0.0.0:*\n";
  for (const bool busybox : {false, true}) {
    SCOPED_TRACE(busybox ? "busybox" : "dash");
    // A new directory for each round keeps the BusyBox links of one run out of the other.
    test::TempDir dir;
    const std::string bin = dir.path() + "/bin";
    std::filesystem::create_directory(bin);
    {
      std::ofstream ss(bin + "/ss");
      // Single quoting carries the quotes and the newline in the rows through the shell unchanged,
      // and '%s' keeps printf from reading the rows as a format.
      ss << "#!/bin/sh\nprintf '%s' " << text::shell_single_quote(ss_lines) << "\n";
    }
    // A file made by ofstream has no execute permission, and without it the shell could not run
    // this ss.
    std::filesystem::permissions(bin + "/ss", std::filesystem::perms::owner_all);
    // BusyBox chooses its applet from the name it is called by, so a link per tool is enough to
    // put its versions ahead of the system's.
    if (busybox)
      for (const char* applet : {"awk", "sort", "base64", "tr"})
        std::filesystem::create_symlink(test::system_tool("busybox"), bin + "/" + applet);
    const std::string script = dir.path() + "/state.sh";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before popen starts a shell on it.
    std::ofstream(script) << firewall_state_script();
    const std::string command = "PATH=" + bin + ":/usr/bin:/bin " + (busybox ? "busybox sh " : "dash ") + script;
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    const auto status = parse_firewall_status(out);
    // Checked before the ports, with the raw output in the message, so that a script that stopped
    // early is told apart from one that picked the wrong sockets.
    EXPECT_TRUE(status.complete) << out;
    EXPECT_EQ(status.sshd_ports, (std::vector<std::uint16_t>{22, 2222})) << out;
  }
}

TEST(FirewallStateProbe, EmptyOrToollessOutputKeepsEveryDefault) {
  const auto empty = parse_firewall_status("");
  EXPECT_FALSE(empty.complete);
  EXPECT_FALSE(empty.has_ufw);
  EXPECT_FALSE(empty.has_firewalld);
  EXPECT_EQ(empty.status, UfwStatus{});
  EXPECT_FALSE(empty.ufw_error.has_value());
  // Unlike sshd_ports, this list starts at 22 and keeps that value when no firewalld section was
  // read.
  EXPECT_EQ(empty.firewalld_ssh_ports, std::vector<std::uint16_t>{22});
  const auto bare = parse_firewall_status(test::section_records("@@TOOLS\napt-get\n@@SSHD\n22\n@@SS\n22\n@@END\n"));
  // Completeness depends on the end record and not on what was found: a host with neither firewall
  // still gives a complete reading.
  EXPECT_TRUE(bare.complete);
  EXPECT_FALSE(bare.has_ufw);
  EXPECT_FALSE(bare.has_firewalld);
  EXPECT_EQ(bare.status.logging, "unknown");
}

TEST(FirewallStateProbe, FreshHostReadsInactiveUfwAndStoppedFirewalldOffline) {
  const auto status = fixture_status("state_fresh.txt");
  EXPECT_TRUE(status.complete);
  EXPECT_TRUE(status.has_ufw);
  EXPECT_TRUE(status.has_firewalld);
  EXPECT_EQ(status.sshd_ports, std::vector<std::uint16_t>{22});
  EXPECT_FALSE(status.status.active);
  // The policies are known although ufw is inactive, since they are read here from its saved
  // defaults and not from a status listing.
  EXPECT_TRUE(status.status.policies_known);
  EXPECT_EQ(status.status.incoming, UfwPolicy::deny);
  EXPECT_EQ(status.status.routed, UfwPolicy::deny);  // DEFAULT_FORWARD_POLICY="DROP"
  EXPECT_EQ(status.status.logging, "on (low)");
  EXPECT_FALSE(status.ufw_error.has_value());
  EXPECT_TRUE(status.rules.empty());
  // Stops the test before front() is called on an empty list.
  ASSERT_GE(status.apps.size(), 2u);
  EXPECT_EQ(status.apps.front(), "AIM");
  EXPECT_NE(std::ranges::find(status.apps, "Nginx Full"), status.apps.end());
  EXPECT_FALSE(status.firewalld_running);
  EXPECT_FALSE(status.firewalld_enabled);
  EXPECT_EQ(status.default_zone, "public");
  ASSERT_FALSE(status.zones.empty());
  EXPECT_EQ(status.zones.front().name, "block");
  EXPECT_EQ(status.zones.front().target, "REJECT");
  EXPECT_TRUE(std::ranges::is_sorted(status.firewalld_services));
  EXPECT_NE(std::ranges::find(status.firewalld_services, "ssh"), status.firewalld_services.end());
}

TEST(FirewallStateProbe, InactiveUfwListsSavedRulesWithoutNumbers) {
  const auto status = fixture_status("state_ufw_inactive_saved.txt");
  EXPECT_FALSE(status.status.active);
  ASSERT_EQ(status.rules.size(), 11u);
  // Numbers and display texts come from the numbered listing, which an inactive ufw does not give.
  // The rules are still exact, because that rests on the saved tuples alone.
  for (const auto& rule : status.rules) {
    EXPECT_FALSE(rule.number.has_value());
    EXPECT_TRUE(rule.display_to.empty());
    EXPECT_TRUE(rule.display_from.empty());
    EXPECT_TRUE(rule.exact);
  }
  EXPECT_EQ(status.rules[0].comment, "SSH");
  // A comment beyond ASCII must come back as the same UTF-8 text, here with an en dash and an
  // accented letter.
  EXPECT_EQ(status.rules[5].comment, "Web \u2013 caf\u00e9");
}

TEST(FirewallStateProbe, ActiveUfwMatchesTuplesWithTheNumberedListing) {
  const auto status = fixture_status("state_ufw_active.txt");
  EXPECT_TRUE(status.status.active);
  EXPECT_EQ(status.status.logging, "on (low)");
  EXPECT_EQ(status.status.routed, UfwPolicy::disabled);  // from the "Default:" line this time
  // Fatal on purpose, because the code below indexes up to rules[10].
  ASSERT_EQ(status.rules.size(), 11u);

  // The first six rules are compared field by field, in listing order. Of the IPv6 ones, only the
  // first and the last are looked at further down. Numbers start at 1, so rules[i] carries number
  // i + 1.
  std::vector<FirewallRule> want;
  FirewallRule ssh = tuple(RuleAction::allow, RuleFamily::v4);
  ssh.proto = "tcp";
  ssh.to_ports = "22";
  ssh.comment = "SSH";
  ssh.number = 1;
  ssh.display_to = "22/tcp";
  ssh.display_from = "Anywhere";
  want.push_back(ssh);
  // For an incoming rule the interface is shown with the destination: iface_in is host0 and the
  // listing reads "2222/tcp on host0".
  FirewallRule limit = tuple(RuleAction::limit, RuleFamily::v4);
  limit.proto = "tcp";
  limit.to_ports = "2222";
  limit.logging = "log";
  limit.iface_in = "host0";
  limit.number = 2;
  limit.display_to = "2222/tcp on host0";
  limit.display_from = "Anywhere";
  want.push_back(limit);
  FirewallRule range = tuple(RuleAction::allow, RuleFamily::v4);
  range.proto = "udp";
  range.to_ports = "6000:6007";
  range.to_addr = "10.213.167.2";
  range.from_addr = "10.0.0.0/8";
  range.number = 3;
  range.display_to = "10.213.167.2 6000:6007/udp";
  range.display_from = "10.0.0.0/8";
  want.push_back(range);
  // A rule made from an application profile keeps both forms: the protocol and port it resolves
  // to, and the profile name, which is what the listing shows instead of "22/tcp".
  FirewallRule app = tuple(RuleAction::allow, RuleFamily::v4);
  app.proto = "tcp";
  app.to_ports = "22";
  app.to_app = "OpenSSH";
  app.number = 4;
  app.display_to = "OpenSSH";
  app.display_from = "Anywhere";
  want.push_back(app);
  // In a routed rule each interface is shown on its own side, iface_out with the destination and
  // iface_in with the source. That differs from the incoming rule above, where iface_in appears
  // with the destination.
  FirewallRule routed = tuple(RuleAction::allow, RuleFamily::v4);
  routed.direction = RuleDirection::fwd;
  routed.from_addr = "10.0.0.0/8";
  routed.iface_in = "host0";
  routed.iface_out = "wg0";
  routed.number = 5;
  routed.display_to = "Anywhere on wg0";
  routed.display_from = "10.0.0.0/8 on host0";
  want.push_back(routed);
  // A comma list of ports stays one rule with one string, and is not split into a rule per port.
  FirewallRule web = tuple(RuleAction::allow, RuleFamily::v4);
  web.proto = "tcp";
  web.to_ports = "80,443";
  web.comment = "Web \u2013 caf\u00e9";
  web.number = 6;
  web.display_to = "80,443/tcp";
  web.display_from = "Anywhere";
  want.push_back(web);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(status.rules[i], want[i]) << "rule " << i;

  const FirewallRule& ssh6 = status.rules[6];
  EXPECT_EQ(ssh6.family, RuleFamily::v6);
  EXPECT_EQ(ssh6.number, 7u);
  EXPECT_EQ(ssh6.display_to, "22/tcp (v6)");
  EXPECT_EQ(ssh6.display_from, "Anywhere (v6)");
  // The listing marks only "Anywhere" with "(v6)"; the explicit address has no mark. Family and
  // display text are therefore separate facts, and matching a tuple to its row cannot rely on a
  // mark on both sides.
  FirewallRule reject = tuple(RuleAction::reject, RuleFamily::v6);
  reject.direction = RuleDirection::out;
  reject.to_addr = "2001:db8::/32";
  reject.number = 11;
  reject.display_to = "2001:db8::/32";
  reject.display_from = "Anywhere (v6)";
  EXPECT_EQ(status.rules[10], reject);
}

TEST(FirewallStateProbe, RunningFirewalldZonesServicesAndSshPorts) {
  const auto status = fixture_status("state_firewalld_running.txt");
  EXPECT_TRUE(status.complete);
  EXPECT_TRUE(status.firewalld_running);
  // Running and enabled are read separately: this firewalld is up now but is not set to start at
  // boot.
  EXPECT_FALSE(status.firewalld_enabled);
  EXPECT_FALSE(status.status.active);
  EXPECT_EQ(status.default_zone, "public");
  auto public_zone = std::ranges::find(status.zones, "public", &FirewalldZone::name);
  ASSERT_NE(public_zone, status.zones.end());
  FirewalldZone want;
  want.name = "public";
  want.active = true;
  want.is_default = true;  // "public (active)" names no default; the default zone says so
  want.target = "default";
  want.interfaces = {"host0"};
  want.services = {"dhcpv6-client", "ssh"};
  want.ports = {"8000-8010/tcp"};
  want.rich_rules = {R"(rule family="ipv4" source address="10.0.0.0/8" service name="http" accept)"};
  // Whole-zone equality also asserts that every field not set above, such as the sources, is at
  // its default.
  EXPECT_EQ(*public_zone, want);
  auto block = std::ranges::find(status.zones, "block", &FirewalldZone::name);
  ASSERT_NE(block, status.zones.end());
  EXPECT_EQ(block->target, "REJECT");
  EXPECT_FALSE(block->is_default);
  EXPECT_EQ(status.firewalld_ssh_ports, std::vector<std::uint16_t>{22});
}

// What a reload would put in force, read beside the running zones: SSH, a port and a rich rule
// added at runtime only, a source bound in the saved configuration only.
TEST(FirewallStateProbe, RunningFirewalldReadsItsPermanentZonesToo) {
  const auto status = fixture_status("state_firewalld_runtime_only.txt");
  ASSERT_TRUE(status.complete && status.firewalld_running);
  ASSERT_EQ(status.permanent_zones.size(), status.zones.size());
  // Returns a copy, and an empty zone when the name is absent, so a missing zone is reported as a
  // failure without reading past the end of the list.
  const auto zone = [](const std::vector<FirewalldZone>& zones, std::string_view name) {
    auto found = std::ranges::find(zones, name, &FirewalldZone::name);
    EXPECT_NE(found, zones.end()) << name;
    return found == zones.end() ? FirewalldZone{} : *found;
  };
  const auto now = zone(status.zones, "public");
  const auto saved = zone(status.permanent_zones, "public");
  // SSH is in the running zone only, so the saved services below list just dhcpv6-client. A parser
  // that filled both lists from one section would fail here.
  EXPECT_EQ(now.services, (std::vector<std::string>{"dhcpv6-client", "ssh"}));
  EXPECT_EQ(now.ports, std::vector<std::string>{"8080/tcp"});
  EXPECT_EQ(now.rich_rules.size(), 1u);
  EXPECT_TRUE(now.is_default);
  EXPECT_EQ(saved.services, std::vector<std::string>{"dhcpv6-client"});
  EXPECT_TRUE(saved.ports.empty() && saved.rich_rules.empty());
  // The default mark must be set on the saved zones as well as on the running ones.
  EXPECT_TRUE(saved.is_default);
  EXPECT_TRUE(zone(status.zones, "drop").sources.empty());
  EXPECT_EQ(zone(status.permanent_zones, "drop").sources, std::vector<std::string>{"192.0.2.0/24"});
  const auto json = status_to_json(status);
  EXPECT_EQ(json["permanentZones"].size(), status.zones.size());

  // Stopped, both come from the saved configuration.
  const auto stopped = fixture_status("state_firewalld_stopped.txt");
  EXPECT_EQ(stopped.permanent_zones, stopped.zones);
}

TEST(FirewallStateProbe, ApplicationProfilesWithTheirPorts) {
  const auto status = fixture_status("state_firewalld_runtime_only.txt");
  ASSERT_FALSE(status.app_ports.empty());
  EXPECT_EQ(status.app_ports.size(), status.apps.size());
  // The "?" stands for a profile that was not found, which keeps it distinct from a profile that
  // lists no ports.
  const auto ports = [&](std::string_view name) {
    auto found = std::ranges::find(status.app_ports, name, &AppProfile::name);
    return found == status.app_ports.end() ? std::vector<std::string>{"?"} : found->ports;
  };
  EXPECT_EQ(ports("OpenSSH"), std::vector<std::string>{"22/tcp"});
  EXPECT_EQ(ports("Nginx Full"), std::vector<std::string>{"80,443/tcp"});
  // Each entry stays as the profile writes it: one without a protocol, like 5298, gets none added,
  // and a list such as 137,138/udp is not split.
  EXPECT_EQ(ports("Bonjour"), (std::vector<std::string>{"5353/udp", "5298"}));
  EXPECT_EQ(ports("CIFS"), (std::vector<std::string>{"137,138/udp", "139,445/tcp"}));
  EXPECT_EQ(status_to_json(status)["appPorts"][0].dump(), R"({"name":"AIM","ports":["5190/tcp"]})");
  // A reading without the section knows no ports.
  EXPECT_TRUE(fixture_status("state_ufw_active.txt").app_ports.empty());
}

TEST(FirewallStateProbe, StoppedFirewalldIsReadOfflineAndACutOutputIsIncomplete) {
  const auto stopped = fixture_status("state_firewalld_stopped.txt");
  EXPECT_TRUE(stopped.complete);
  EXPECT_FALSE(stopped.firewalld_running);
  auto public_zone = std::ranges::find(stopped.zones, "public", &FirewalldZone::name);
  ASSERT_NE(public_zone, stopped.zones.end());
  EXPECT_EQ(public_zone->ports, std::vector<std::string>{"8000-8010/tcp"});
  EXPECT_EQ(public_zone->rich_rules.size(), 1u);

  const auto cut = fixture_status("state_cut_short.txt");
  EXPECT_FALSE(cut.complete);
  // What arrived before the cut is still parsed and kept, so the caller must look at complete and
  // not at whether zones were found.
  EXPECT_EQ(cut.zones, stopped.zones);
  EXPECT_EQ(cut.firewalld_ssh_ports, stopped.firewalld_ssh_ports);
}

// A probe cut short is told in a sentence; its raw output, which can run to many kilobytes, goes
// to the activity log, its first 16 KiB cut at a whole character.
TEST(FirewallStateProbe, ACutProbeIsASentenceWithItsRawOutputKept) {
  // The three values are the output, the error text and the exit status. Error text is preferred
  // and loses its trailing newline; without it, -1 reads as no status having arrived and any other
  // value is named. The flag adds the sentence about the activity log.
  EXPECT_EQ(probe_cut_short_text({"@@UFW\n", "Socket error: disconnected\n", -1}, true),
            "The firewall state could not be read: the server's answer ended early (Socket error: disconnected). "
            "Its raw output is kept in the activity log.");
  EXPECT_EQ(probe_cut_short_text({"@@UFW\n", "", -1}, false),
            "The firewall state could not be read: the server's answer ended early (no exit status arrived).");
  EXPECT_EQ(probe_cut_short_text({"@@UFW\n", "", 141}, false),
            "The firewall state could not be read: the server's answer ended early (exit status 141).");

  test::TempDir dir;
  auto log = std::make_shared<activity::ActivityLog>(std::filesystem::path(dir.path()) / "activity.json");
  const std::string raw = test::read_fixture("firewall/state_cut_short.txt");
  // "é" (two bytes) astride the 16 KiB mark.
  const std::string big = std::string(16 * 1024 - 1, 'x') + "\xc3\xa9" + raw;
  auto keep = probe_details_to(log, "web-01");
  keep(raw);
  keep(big);
  const auto entries = log->activity_entries();
  // Entries come newest first, so entries[1] is the first one kept, stored whole because it is
  // under the limit, and entries[0] is the shortened one.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].server, "web-01");
  EXPECT_EQ(entries[1].title, "Firewall state cut short");
  EXPECT_EQ(entries[1].detail, raw);
  EXPECT_EQ(entries[1].kind, activity::ActivityKind::error);
  EXPECT_EQ(entries[0].detail, std::string(16 * 1024 - 1, 'x'));
  // Without a log the returned function must still be callable and simply keep nothing.
  probe_details_to(nullptr, "web-01")(raw);
}

}  // namespace
}  // namespace quarn::firewall
