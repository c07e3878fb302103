// The ss line reader, the unit of a cgroup file and the ports listing reader.
#include <gtest/gtest.h>

#include "core/modules/processes/ports.hpp"
#include "core/store/backup_envelope.hpp"

namespace quarn::processes {
namespace {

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
  // Wildcard addresses are open everywhere, loopback ones are localhost and the rest are specific.
  // For IPv4 the prefix "127." decides, so "127." is localhost and a bare "127" is not. "TCP" and
  // "tcp6" both become tcp in the id, and "*" does not count as IPv6.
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
  // Lines that give no port entry: a port that is "*", negative or missing, a protocol other than
  // tcp or udp, too few columns, and 4294967296, which is one more than a 32-bit port field can
  // hold.
  for (const char* bad : {"tcp LISTEN 0 5 *:* *:*", "raw UNCONN 0 0 *:1 *:*", "tcp LISTEN 0 5",
                          "tcp LISTEN 0 5 nocolon x", "tcp LISTEN 0 5 *:4294967296 x",
                          "tcp LISTEN 0 5 *:-1 x", "tc LISTEN 0 5 *:1 x"})
    EXPECT_FALSE(parse_ss_line(bad)) << bad;
}

// The unit is the last part of a cgroup path when it ends in .service or .scope. init.scope is no
// unit of interest and gives an empty string.
TEST(CgroupUnit, ServiceFirstThenScope) {
  EXPECT_EQ(unit_from_cgroup("0::/system.slice/nginx.service\n"), "nginx.service");
  EXPECT_EQ(unit_from_cgroup("0::/user.slice/user-1000.slice/session-3.scope"), "session-3.scope");
  EXPECT_EQ(unit_from_cgroup("0::/init.scope"), "");
  // Version 1 files: the first line with a service decides, a scope only without any service.
  EXPECT_EQ(unit_from_cgroup("12:pids:/user.slice/user-0.slice/session-1.scope\n"
                             "11:memory:/system.slice/cron.service\n"
                             "1:name=systemd:/system.slice/ssh.service\n"),
            "cron.service");
  // Entries may be separated by a space as well as by a line break, and among scopes the first one
  // wins.
  EXPECT_EQ(unit_from_cgroup("3:cpu:/a.scope 2:cpu:/b.scope"), "a.scope");
  // An entry needs two colons before its path: "0:/x.service" has one and is passed over, and the
  // other two name no unit.
  EXPECT_EQ(unit_from_cgroup("0:/x.service 1:: 2::/"), "");
  EXPECT_EQ(unit_from_cgroup(""), "");
}

std::string b64(std::string_view text) {
  return store::encode_base64_text(text);
}

// One record for a socket: the ss line travels in base64, so its spaces and colons cannot be mixed
// up with the record's own separators.
std::string sock(std::string_view ss_line) {
  return "SOCK|" + b64(ss_line) + "\n";
}

// The short name gets the line break that /proc/<pid>/comm ends with, and the reader has to take
// exactly that one off again.
std::string proc(int pid, std::string_view comm, std::string_view cgroup) {
  return "PROC|" + std::to_string(pid) + "|" + b64(std::string(comm) + "\n") + "|" + b64(cgroup) +
         "\n";
}

// Owners are found by joining four kinds of record. A SOCK address and port is looked up in NET,
// which gives an inode; FD gives the pids that hold the inode; PROC gives their names and cgroups.
// For port 22, hex 0016, the inodes are 503 and 504, held by pids 1, 30 and 31. Hex 14E9 is 5353.
TEST(PortsListing, OwnersFromTheKernelTablesMergedAndSorted) {
  // The kernel's tables of a little-endian server: 0.0.0.0:53 (tcp and udp), 0.0.0.0:22 held by
  // systemd and two sshd, 0.0.0.0:9 by systemd, [::]:80 and a dual-stack *:5353.
  const std::string out =
      "noise\nSS\n" + sock("udp UNCONN 0 0 0.0.0.0:53 0.0.0.0:*") +
      sock("tcp LISTEN 0 5 0.0.0.0:53 0.0.0.0:*") + sock("tcp LISTEN 0 5 0.0.0.0:22 0.0.0.0:*") +
      sock("tcp LISTEN 0 5 0.0.0.0:22 0.0.0.0:*") + sock("tcp LISTEN 0 5 0.0.0.0:9 0.0.0.0:*") +
      sock("tcp LISTEN 0 511 [::]:80 [::]:*") + sock("udp UNCONN 0 0 *:5353 *:*") +
      "NET|udp|00000000:0035|501\nNET|tcp|00000000:0035|502\n"
      "NET|tcp|00000000:0016|503\nNET|tcp|00000000:0016|504\nNET|tcp|00000000:0009|505\n"
      "NET|tcp6|00000000000000000000000000000000:0050|506\n"
      "NET|udp6|00000000000000000000000000000000:14E9|507\n"
      "FD|40|501\nFD|40|502\nFD|1|503\nFD|30|503\nFD|31|504\nFD|1|505\nFD|63|506\nFD|64|506\n"
      "FD|70|507\n" +
      proc(1, "systemd", "0::/init.scope\n") + proc(30, "sshd", "0::/system.slice/ssh.service\n") +
      proc(31, "sshd", "0::/system.slice/ssh.service\n") +
      proc(40, "dns", "0::/system.slice/dns.service\n") +
      proc(63, "nginx", "0::/system.slice/nginx.service\n") +
      proc(64, "nginx", "0::/system.slice/nginx.service\n") +
      proc(70, "avahi", "0::/system.slice/avahi-daemon.service\n") + "garbage\n";
  // Text before the SS marker and a line of no known kind after it are skipped without failing the
  // listing.
  auto reply = parse_ports_listing(out, true);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->no_ss);
  EXPECT_TRUE(reply->limited);
  ASSERT_EQ(reply->ports.size(), 6u);
  // Ports are sorted as numbers, so 9 comes before 22 and 5353 is last. At the same port tcp comes
  // before udp, as 53 shows.
  EXPECT_EQ(reply->ports[0].id, "tcp|0.0.0.0:9");
  // systemd is the sole owner here, and its init.scope gives no unit.
  EXPECT_EQ(reply->ports[0].unit, "");
  EXPECT_EQ(reply->ports[1].id, "tcp|0.0.0.0:22");
  EXPECT_EQ(reply->ports[1].owners,
            (std::vector<PortOwner>{{"systemd", 1}, {"sshd", 30}, {"sshd", 31}}));
  // The first owner, systemd, has no unit, so the unit comes from the next owner that has one.
  EXPECT_EQ(reply->ports[1].unit, "ssh.service");
  EXPECT_EQ(reply->ports[2].id, "tcp|0.0.0.0:53");
  EXPECT_EQ(reply->ports[3].id, "udp|0.0.0.0:53");
  EXPECT_EQ(reply->ports[3].unit, "dns.service");
  EXPECT_EQ(reply->ports[4].id, "tcp|[::]:80");
  EXPECT_EQ(reply->ports[4].owners, (std::vector<PortOwner>{{"nginx", 63}, {"nginx", 64}}));
  // ss writes a dual-stack socket as "*", while the kernel lists it in the udp6 table with an
  // address of zeros; the two still have to match.
  EXPECT_EQ(reply->ports[5].id, "udp|*:5353");
  EXPECT_EQ(reply->ports[5].unit, "avahi-daemon.service");
  EXPECT_EQ(to_json(*reply)["kind"], "ports");

  // A server without ss is a valid reply of its own kind. Output with neither marker is an error,
  // and so is a SOCK record that cannot be decoded, because a partial list would look complete.
  auto none = parse_ports_listing("x\nNOSS\n", false);
  ASSERT_TRUE(none);
  EXPECT_EQ(to_json(*none).dump(), R"({"kind":"noSs"})");
  EXPECT_FALSE(parse_ports_listing("ss: broken", false));
  EXPECT_FALSE(parse_ports_listing("SS\nSOCK|not base64!\n", false)) << "a listing not whole";
}

TEST(PortsListing, ShortNamesAreNamesWhateverTheyHold) {
  // Short names (up to 15 bytes) that a login can give its own process: they once ended the ss
  // section, read as another socket or took another process's pid.
  const std::string hostile[] = {"a\n@@CG\n", "x\ntcp LISTEN 0", "\",pid=1,fd=3))", "@@NOSS",
                                 "NOSS", "SS", "SOCK|x", "|-$(id)'\"\t", "\\n\\0101", "\xF0\x9F\x90\x8D"};
  for (const auto& name : hostile) {
    const std::string out = "SS\n" + sock("udp UNCONN 0 0 127.0.0.1:40654 0.0.0.0:*") +
                            sock("tcp LISTEN 0 5 0.0.0.0:22 0.0.0.0:*") +
                            "NET|udp|0100007F:9ECE|900\nNET|tcp|00000000:0016|901\n"
                            "FD|500|900\nFD|30|901\n" +
                            proc(500, name, "0::/user.slice/x\n@@CG\n1 0::/system.slice/f.service\n") +
                            proc(30, "sshd", "0::/system.slice/ssh.service\n");
    auto reply = parse_ports_listing(out, true);
    ASSERT_TRUE(reply) << name;
    ASSERT_EQ(reply->ports.size(), 2u) << name;
    EXPECT_EQ(reply->ports[0].id, "tcp|0.0.0.0:22");
    // sshd stays the one owner of port 22, even when the other name is written like an ss owner
    // entry with pid=1.
    EXPECT_EQ(reply->ports[0].owners, (std::vector<PortOwner>{{"sshd", 30}}));
    EXPECT_EQ(reply->ports[1].id, "udp|127.0.0.1:40654");
    // The name comes back whole, inner and final line breaks included; just the line break added
    // by proc() is gone.
    EXPECT_EQ(reply->ports[1].owners, (std::vector<PortOwner>{{name, 500}}));
    EXPECT_EQ(reply->ports[1].unit, "f.service") << "the first entry with a service decides";
  }
}

// The lone byte 9B is not valid UTF-8 and becomes the replacement character U+FFFD, whose bytes
// are EF BF BD. This has to happen before the reply is written as JSON, which must be UTF-8.
TEST(PortsListing, AShortNameThatIsNotUtf8ReachesThePageAsText) {
  const std::string out = "SS\n" + sock("udp UNCONN 0 0 127.0.0.1:40654 0.0.0.0:*") +
                          "NET|udp|0100007F:9ECE|900\nFD|500|900\n" + proc(500, "a\x9b", "");
  auto reply = parse_ports_listing(out, true);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->ports.size(), 1u);
  EXPECT_EQ(reply->ports[0].owners, (std::vector<PortOwner>{{"a\xEF\xBF\xBD", 500}}));
  EXPECT_NO_THROW((void)to_json(*reply).dump());
}

TEST(PortsListing, BigEndianTablesAndSocketsWithoutOwners) {
  const std::string out = "SS\n" + sock("tcp LISTEN 0 5 127.0.0.1:3306 0.0.0.0:*") +
                          sock("tcp LISTEN 0 5 [::1]:631 [::]:*") +
                          "NET|tcp|7F000001:0CEA|10\n"
                          "NET|tcp6|00000000000000000000000000000001:0277|11\nFD|5|10\n" +
                          proc(5, "mariadbd", "0::/system.slice/mariadb.service\n");
  auto reply = parse_ports_listing(out, false);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->ports.size(), 2u);
  EXPECT_EQ(reply->ports[1].id, "tcp|127.0.0.1:3306");
  EXPECT_EQ(reply->ports[1].owners, (std::vector<PortOwner>{{"mariadbd", 5}}));
  EXPECT_EQ(reply->ports[1].unit, "mariadb.service");
  // Inode 11 has no FD record, so the join ends there. The socket is still listed, first because
  // 631 is below 3306.
  EXPECT_TRUE(reply->ports[0].owners.empty()) << "its holder's fds were not readable";
}

}  // namespace
}  // namespace quarn::processes
