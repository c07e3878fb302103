// The ss line reader, the unit of a cgroup file and the ports listing reader.
#include <gtest/gtest.h>

#include "core/modules/processes/ports.hpp"

namespace quarn::processes {
namespace {

// Checks port reading from the bottom up: parse_ss_line for one socket line, unit_from_cgroup for
// one cgroup text, then parse_ports_listing, which joins both. In the full listing, lines after
// @@SS give ports with owner pids and lines after @@CG map pids to units, so a port gets its unit
// through its owners. A single line that can't be read is skipped inside a listing, but text
// without a known marker is an error.
TEST(SsLine, AddressesPortsAndExposure) {
  struct Case {
    const char* line;
    const char* id;
    const char* address;
    const char* interface;
    std::uint32_t port;
    bool ipv6;
    const char* exposure;
  };
  const Case cases[] = {
      {"tcp LISTEN 0 128 [::]:22 [::]:*", "tcp|[::]:22", "::", "", 22, true, "everywhere"},
      {"udp UNCONN 0 0 *:5353 *:*", "udp|*:5353", "*", "", 5353, false, "everywhere"},
      {"udp UNCONN 0 0 127.0.0.53%lo:53 0.0.0.0:*", "udp|127.0.0.53%lo:53", "127.0.0.53", "lo", 53,
       false, "localhost"},
      {"tcp LISTEN 0 5 [::1]:631 [::]:*", "tcp|[::1]:631", "::1", "", 631, true, "localhost"},
      {"tcp LISTEN 0 5 10.0.0.5:5432 0.0.0.0:*", "tcp|10.0.0.5:5432", "10.0.0.5", "", 5432, false,
       "specific"},
      {"tcp6 LISTEN 0 5 fe80::1%eth0:80 *", "tcp|fe80::1%eth0:80", "fe80::1", "eth0", 80, true,
       "specific"},
      {"TCP LISTEN 0 5 127.:9 x", "tcp|127.:9", "127.", "", 9, false, "localhost"},
      {"tcp LISTEN 0 5 127:9 x", "tcp|127:9", "127", "", 9, false, "specific"},
  };
  for (const auto& c : cases) {
    auto p = parse_ss_line(c.line);
    ASSERT_TRUE(p) << c.line;
    EXPECT_EQ(p->id, c.id) << c.line;
    EXPECT_EQ(p->address, c.address) << c.line;
    EXPECT_EQ(p->interface, c.interface) << c.line;
    EXPECT_EQ(p->port, c.port) << c.line;
    EXPECT_EQ(p->ipv6, c.ipv6) << c.line;
    EXPECT_EQ(p->exposure, c.exposure) << c.line;
    EXPECT_TRUE(p->owners.empty());
  }
  // Refused: a port that is a star or negative, a protocol other than tcp or udp, missing columns,
  // and an address without a colon. 4294967296 is one more than a 32-bit port field can hold and
  // must not wrap round to 0.
  for (const char* bad : {"tcp LISTEN 0 5 *:* *:*", "raw UNCONN 0 0 *:1 *:*", "tcp LISTEN 0 5",
                          "tcp LISTEN 0 5 nocolon x", "tcp LISTEN 0 5 *:4294967296 x",
                          "tcp LISTEN 0 5 *:-1 x", "tc LISTEN 0 5 *:1 x"})
    EXPECT_FALSE(parse_ss_line(bad)) << bad;
}

TEST(SsLine, OwnersInOrderOnceEach) {
  // Pid 12 holds two descriptors, 6 and 7, but is listed once, at its first place. The escaped
  // quote belongs to the name and doesn't end it, and an entry without a pid gets 0.
  auto p = parse_ss_line(
      R"(tcp LISTEN 0 511 0.0.0.0:80 0.0.0.0:* users:(("nginx",pid=12,fd=6),("nginx",pid=11,fd=6),("nginx",pid=12,fd=7),("we\"ird",fd=3)))");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->owners.size(), 3u);
  EXPECT_EQ(p->owners[0], (PortOwner{"nginx", 12}));
  EXPECT_EQ(p->owners[1], (PortOwner{"nginx", 11}));
  EXPECT_EQ(p->owners[2], (PortOwner{"we\"ird", 0}));
}

TEST(CgroupUnit, ServiceFirstThenScope) {
  EXPECT_EQ(unit_from_cgroup("0::/system.slice/nginx.service\n"), "nginx.service");
  EXPECT_EQ(unit_from_cgroup("0::/user.slice/user-1000.slice/session-3.scope"), "session-3.scope");
  // The root init.scope isn't reported as a unit, which leaves pid 1 without one.
  EXPECT_EQ(unit_from_cgroup("0::/init.scope"), "");
  // Version 1 files: the first line with a service decides, a scope only without any service.
  EXPECT_EQ(unit_from_cgroup("12:pids:/user.slice/user-0.slice/session-1.scope\n"
                             "11:memory:/system.slice/cron.service\n"
                             "1:name=systemd:/system.slice/ssh.service\n"),
            "cron.service");
  // Entries may be parted by blanks as well as line breaks. With two scopes and no service, the
  // first scope wins.
  EXPECT_EQ(unit_from_cgroup("3:cpu:/a.scope 2:cpu:/b.scope"), "a.scope");
  // The first entry has one colon where a cgroup line has two, so its path isn't read; the other
  // two name no unit.
  EXPECT_EQ(unit_from_cgroup("0:/x.service 1:: 2::/"), "");
  EXPECT_EQ(unit_from_cgroup(""), "");
}

TEST(PortsListing, MergesSortsAndChoosesTheOwnersUnit) {
  // Five readable ss lines give four ports, because the two for tcp port 22 are merged. Udp and
  // tcp on port 53 stay apart. Text before @@SS, the garbage line and the cgroup line with pid x
  // have no effect.
  const std::string out =
      "noise\n@@SS\n"
      "udp UNCONN 0 0 0.0.0.0:53 0.0.0.0:* users:((\"dns\",pid=40,fd=3))\n"
      "tcp LISTEN 0 5 0.0.0.0:53 0.0.0.0:* users:((\"dns\",pid=40,fd=4))\n"
      "tcp LISTEN 0 5 0.0.0.0:22 0.0.0.0:* users:((\"systemd\",pid=1,fd=3),(\"sshd\",pid=30,fd=3))\n"
      "tcp LISTEN 0 5 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=31,fd=3))\n"
      "tcp LISTEN 0 5 0.0.0.0:9 0.0.0.0:* users:((\"systemd\",pid=1,fd=9))\n"
      "garbage\n"
      "@@CG\n1 0::/init.scope \n30 0::/system.slice/ssh.service \n40 0::/system.slice/dns.service \n"
      "x 0::/a.service\n";
  auto reply = parse_ports_listing(out, true);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->no_ss);
  EXPECT_TRUE(reply->limited);
  ASSERT_EQ(reply->ports.size(), 4u);
  // Sorted by port number, then protocol: 9, 22, tcp 53, udp 53. Sorting the ids as text would put
  // 22 ahead of 9.
  EXPECT_EQ(reply->ports[0].id, "tcp|0.0.0.0:9");
  // Its one owner is pid 1, whose cgroup is init.scope, so no unit is shown.
  EXPECT_EQ(reply->ports[0].unit, "");
  EXPECT_EQ(reply->ports[1].id, "tcp|0.0.0.0:22");
  EXPECT_EQ(reply->ports[1].owners.size(), 3u);
  // The first owner, pid 1, has no unit, so the search goes on to pid 30 and finds ssh.service.
  // Pid 31 came from the merged line and has no cgroup entry.
  EXPECT_EQ(reply->ports[1].unit, "ssh.service");
  EXPECT_EQ(reply->ports[2].id, "tcp|0.0.0.0:53");
  EXPECT_EQ(reply->ports[3].id, "udp|0.0.0.0:53");
  EXPECT_EQ(reply->ports[3].unit, "dns.service");
  EXPECT_EQ(to_json(*reply)["kind"], "ports");

  // A host without ss is a valid answer with its own kind, so a caller can tell it from a failed
  // command.
  auto none = parse_ports_listing("x\n@@NOSS\n", false);
  ASSERT_TRUE(none);
  EXPECT_EQ(to_json(*none).dump(), R"({"kind":"noSs"})");
  EXPECT_FALSE(parse_ports_listing("ss: broken", false));
}

}  // namespace
}  // namespace quarn::processes
