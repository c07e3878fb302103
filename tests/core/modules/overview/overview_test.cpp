/*
 * Checks the readers that turn the marker lines of the overview scripts into host information,
 * metrics and service states, using both short hand-written lines and captured output. Information
 * and services are largely compared as JSON, which also fixes what the writers produce, while
 * metrics are compared field by field. The metrics reader keeps its CPU counters in a list owned
 * by the caller: the first call fills it, and a later call with the same list can give a
 * percentage. Tests that share such a list therefore depend on the order of their calls.
 */
#include "core/modules/overview/overview.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::overview {
namespace {

TEST(OverviewScripts, AreTheFixedTexts) {
  // The byte counts pin the script texts, so an edit that changes a length has to change the
  // number here too. The ending is checked because the end marker must be the last thing the
  // services script prints.
  EXPECT_EQ(overview_info_script().size(), 1111u);
  EXPECT_EQ(overview_metrics_script().size(), 1563u);
  EXPECT_EQ(overview_services_script().size(), 1728u);
  EXPECT_TRUE(overview_services_script().ends_with("fi\necho \"END|1\""));
}

TEST(OverviewInfo, ReadsCapturedOutput) {
  const auto info = parse_overview_info(test::read_fixture("overview/info_loopback.txt"));
  // Comparing the compact text fixes the order of the keys and the type of each value as well,
  // such as isRoot being a boolean.
  EXPECT_EQ(json::write(overview_info_json(info), json::Layout::Compact),
            R"j({"hostname":"vm","os":"Debian GNU/Linux 12 (bookworm)","kernel":"6.18.44-fc-v2771",)j"
            R"j("arch":"x86_64","isRoot":false,"cpuModel":"AMD EPYC","virt":"docker",)j"
            R"j("initSystem":"process_api","packageManager":"apt","privateIps":["192.0.2.2","fd00::2"],)j"
            R"j("timezone":"Etc/UTC","serverTime":"2026-12-17 11:55:26 UTC","hasDocker":true})j");
}

TEST(OverviewInfo, MarkerLines) {
  struct Case {
    const char* output;
    const char* key;
    nlohmann::json expect;
  };
  // Both init and openrc-init map to one label, while other names pass through. A repeated record
  // replaces the earlier one, so an empty IPS line clears the list. An OS name containing "|" is
  // split, trimmed and joined again, which loses the blanks around the bar. Root is the exact text
  // "0", not the number, so "00" is not root. DOCKER counts only with its bar, even if nothing
  // follows it.
  const Case cases[] = {
      {"INIT|init", "initSystem", "OpenRC / SysV"},
      {"INIT|openrc-init", "initSystem", "OpenRC / SysV"},
      {"INIT|bash", "initSystem", "bash"},
      {"INIT|systemd", "initSystem", "systemd"},
      {"INIT|", "initSystem", ""},
      {"PKG|dnf", "packageManager", "dnf"},
      {"PKG|apt-get-get", "packageManager", "apt"},
      {"HOST|x", "packageManager", ""},
      {"IPS|10.0.0.1 10.0.0.2 ", "privateIps", {"10.0.0.1", "10.0.0.2"}},
      {"IPS|1.1.1.1\nIPS|", "privateIps", nlohmann::json::array()},
      {"OS|Ubuntu 22.04 (Jammy) | LTS", "os", "Ubuntu 22.04 (Jammy)|LTS"},
      {" OS | Alpine \r\n", "os", "Alpine"},
      {"UID|1000", "isRoot", false},
      {"UID|0", "isRoot", true},
      {"UID|00", "isRoot", false},
      {"DOCKER|", "hasDocker", true},
      {"DOCKER", "hasDocker", false},
  };
  for (const auto& c : cases) {
    const auto value = json::write(overview_info_json(parse_overview_info(c.output)),
                                   json::Layout::Compact);
    EXPECT_EQ(nlohmann::json::parse(value)[c.key], c.expect) << c.output;
  }
}

TEST(SplitPipeLines, TrimsPiecesAndSkipsEmptyLines) {
  // Only a line with no characters is skipped. The line of two blanks survives as one empty piece,
  // and a trailing or leading "|" gives an empty piece too. The carriage return disappears with
  // the trimming.
  EXPECT_EQ(split_pipe_lines("a | b|\r\n\n  \nc\n|x"),
            (std::vector<std::vector<std::string>>{{"a", "b", ""}, {""}, {"c"}, {"", "x"}}));
}

// The script's output on the test host through a login without root, with overlay mounts at
// folders of /mnt whose names (and their sources') hold a line break and a forged df line, a tab,
// escapes as text, "|", "$(id)", the end marker, printf's "%", a blank, a backslash and a character
// outside the Basic Multilingual Plane.
TEST(OverviewMetrics, ReadsCapturedOutputAndTheSecondReadingGivesCpu) {
  std::vector<double> counters;
  const auto text = test::read_fixture("overview/metrics_testhost.txt");
  auto metrics = parse_overview_metrics(text, counters);
  // The list was empty, so there is no earlier reading to compare with, and the percentage stays
  // unset rather than 0.
  EXPECT_FALSE(metrics.cpu_percent);
  EXPECT_EQ(counters.size(), 10u);
  EXPECT_EQ(metrics.cores, 15u);
  EXPECT_DOUBLE_EQ(metrics.load15, 7.63);
  // Used memory is the total minus what is available, given in units of 1024 bytes: 8046044 of
  // them here.
  EXPECT_EQ(metrics.mem_used, (24678064.0 - 16632020.0) * 1024);
  EXPECT_EQ(metrics.swap_total, 0);
  EXPECT_EQ(metrics.swap_used, 0);
  EXPECT_EQ(metrics.processes, 58u);
  EXPECT_EQ(metrics.boot_time, 1798521570);
  const std::vector<std::string> names = {"a\nDF|/dev/forged|ext4|999999999|1|999999998|/forged",
                                          "t\tab", "\\n\\0101", "p|ipe", "$(id)", "END|1", "%s%%d", "sp ace",
                                          "x\xF0\x9F\x90\x8D", "back\\slash"};
  std::vector<std::string> expected = {"quarn-testhost overlay /"}, listed;
  // Each mount has its own number and name in the device, so a name cut or decoded wrongly shows
  // up in the device as well as in the folder.
  for (std::size_t i = 0; i < names.size(); ++i)
    expected.push_back("hm " + std::to_string(i + 1) + "|" + names[i] + " overlay /mnt/" + names[i]);
  // The root entry stays first and the rest is ordered by mount point. Cutting the key at "
  // overlay " keeps the device out of it; otherwise "hm 10" would come before "hm 2".
  std::sort(expected.begin() + 1, expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find(" overlay ")) < b.substr(b.find(" overlay "));
  });
  for (const auto& d : metrics.disks) listed.push_back(d.device + " " + d.fs_type + " " + d.mount);
  EXPECT_EQ(listed, expected);
  ASSERT_FALSE(metrics.disks.empty());
  // Sizes are block counts times the block size: 2097152 blocks of 4096 bytes are 8 GiB, of which
  // 225847 blocks are used.
  EXPECT_EQ(metrics.disks[0].total, 2097152.0 * 4096);
  EXPECT_EQ(metrics.disks[0].used, (2097152.0 - 1871305) * 4096);
  EXPECT_EQ(metrics.disks[0].free, 1871305.0 * 4096);

  // 400 more busy and 100 more idle ticks: 80 % busy.
  std::vector<double> before = counters;
  // Only the CPU line is exchanged, from its marker to its line break, so the second reading
  // differs from the first in nothing but the counters.
  auto later = std::string(text);
  later.replace(later.find("CPU|"), later.find('\n', later.find("CPU|")) - later.find("CPU|"),
                "CPU|cpu  1329241 0 214827 1325055 6684 0 13508 1933 0 0");
  metrics = parse_overview_metrics(later, counters);
  ASSERT_TRUE(metrics.cpu_percent);
  EXPECT_DOUBLE_EQ(*metrics.cpu_percent, 80);

  // Same sums: null, and the stored list is replaced; a short line leaves it alone.
  EXPECT_FALSE(parse_overview_metrics(later, counters).cpu_percent);
  // Four numbers are too few to be a reading, so the ten stored counters remain.
  parse_overview_metrics("CPU|cpu 1 2 3 4\nEND|1", counters);
  EXPECT_EQ(counters.size(), 10u);
  // Five numbers are enough, and they replace the ten outright; the list takes the length of the
  // latest accepted line.
  parse_overview_metrics("CPU|cpu 1 2 3 4 5\nEND|1", counters);
  EXPECT_EQ(counters, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(OverviewMetrics, MemoryWithoutAvailableAndLoadLines) {
  std::vector<double> counters;
  // Without an available figure, free memory takes its place: 1000 - 400 = 600. Free swap above
  // the total would give -10 and is held at 0. A load line with two numbers is ignored as a whole,
  // so load1 is 0 and not 1. A negative boot time is passed on unchanged.
  const auto metrics = parse_overview_metrics(
      "MEM|MemTotal:|1000\nMEM|MemFree:|400\nMEM|SwapTotal:|10\nMEM|SwapFree:|20\n"
      "LOAD|1 2\nBOOT|-5\nSESS|x\nEND|1",
      counters);
  EXPECT_EQ(metrics.mem_used, 600 * 1024);
  EXPECT_EQ(metrics.swap_used, 0);
  EXPECT_EQ(metrics.load1, 0);
  EXPECT_EQ(metrics.boot_time, -5);
  EXPECT_EQ(metrics.sessions, 0u);
}

// A disk record: device, type and mount point in base64, then block size, blocks, free blocks and
// blocks free to users.
std::string disk(std::string_view device, std::string_view type, std::string_view sizes, std::string_view mount) {
  // The sizes go in as written, which lets a case put "x" or "nan" where a number belongs.
  return "DISK|" + ssh::base64_encode(device) + "|" + ssh::base64_encode(type) + "|" + std::string(sizes) + "|" +
         ssh::base64_encode(mount) + "\n";
}

TEST(OverviewMetrics, DisksFilteredOnePerDeviceSortedByMount) {
  std::vector<double> counters;
  // Dropped are tmpfs however large, a relative mount point, /etc/hosts though /etc itself stays,
  // a block count that is no number, and records with a missing field or a mount that is not
  // base64. The old DF form is not read at all. The device sda1 appears at two folders and is
  // listed once, at /.
  const auto metrics = parse_overview_metrics(
      disk("/dev/sda1", "ext4", "1024|100000|2|1", "/srv/data") + disk("/dev/sdb", "xfs", "1024|100000|2|1", "/system") +
          disk("/dev/sdc", "xfs", "1024|100000|2|1", "/etc") + disk("/dev/sdd", "xfs", "1024|100000|2|1", "/etc/hosts") +
          disk("/dev/sde", "xfs", "1024|976|2|1", "/small") + disk("/dev/sdf", "xfs", "1024|977|2|1", "/big-enough") +
          disk("big", "tmpfs", "1024|100000000|2|1", "/scratch") + disk("/dev/sdg", "xfs", "1024|100000|2|1", "relative") +
          disk("/dev/sda1", "ext4", "1024|100000|2|1", "/") + disk("/dev/sdh", "ext4", "1024|x|2|1", "/zero") +
          // Mounted over: the last mount at a folder stands for it.
          disk("/dev/sdi", "ext4", "1024|100000|2|1", "/over") + disk("/dev/sdj", "ext4", "4096|100000|2|1", "/over") +
          "DISK|L2Rldi9zZGs=|ZXh0NA==|1024|100000|2|1\n"
          "DISK|L2Rldi9zZGw=|ZXh0NA==|1024|100000|2|1|not base64\n"
          "DF|/dev/sdm|ext4|100000|1|2|/df\n"
          "END|1",
      counters);
  std::vector<std::string> mounts;
  for (const auto& d : metrics.disks) mounts.push_back(d.device + " " + d.mount);
  EXPECT_EQ(mounts, (std::vector<std::string>{"/dev/sda1 /", "/dev/sdf /big-enough", "/dev/sdc /etc",
                                               "/dev/sdj /over"}));
  // This size sits just above the limit: 977 blocks of 1024 bytes are 1000448 bytes and stay,
  // while 976 are 999424 and are dropped.
  EXPECT_EQ(metrics.disks[1].total, 977 * 1024);
}

// Sizes from the block counts; counts that cannot be drop the disk, and a record's CR is allowed.
TEST(OverviewMetrics, DiskSizesAndImpossibleCounts) {
  std::vector<double> counters;
  std::string with_cr = disk("/dev/sda1", "ext4", "4096|100000|30000|25000", "/srv/a|b  c ");
  // The carriage return goes in front of the final line break, so the record ends as a CRLF line
  // does. The mount point's own trailing blank must still survive, which it can because it is
  // inside the base64 text.
  with_cr.insert(with_cr.size() - 1, "\r");
  // Three disks are dropped: one with a single free block more than its total, one with a negative
  // total and one whose free count for users is not a number.
  const auto metrics = parse_overview_metrics(
      with_cr + disk("/dev/sdb", "ext4", "1024|100000|1000|0", "/full") +
          disk("/dev/sdc", "ext4", "1024|100000|100001|2", "/free-above-total") +
          disk("/dev/sdd", "ext4", "1024|-100000|1|2", "/total-below-zero") +
          disk("/dev/sde", "ext4", "1024|100000|1|nan", "/free-not-a-size"),
      counters);
  ASSERT_EQ(metrics.disks.size(), 2u);
  EXPECT_EQ(metrics.disks[0].mount, "/full");
  // Free is what users may take, but used is counted from the free blocks overall. With 1000
  // blocks free and none for users, free is 0 and used is 99000 blocks, so the two need not add up
  // to the total.
  EXPECT_EQ(metrics.disks[0].free, 0);
  EXPECT_EQ(metrics.disks[0].used, 99000 * 1024);
  EXPECT_EQ(metrics.disks[1].mount, "/srv/a|b  c ");
  EXPECT_EQ(metrics.disks[1].total, 100000.0 * 4096);
  // The same rule with other numbers: 100000 - 30000 = 70000 blocks used, and 25000 free to users.
  EXPECT_EQ(metrics.disks[1].used, 70000.0 * 4096);
  EXPECT_EQ(metrics.disks[1].free, 25000.0 * 4096);
}

TEST(OverviewMetrics, DurationShort) {
  // Only the two largest units are shown and the rest is cut, not rounded: 90061 seconds are 1
  // day, 1 hour, 1 minute and 1 second and give "1d 1h", and 3599.9 stays at 59 minutes. A
  // negative duration reads as zero.
  const std::pair<double, const char*> cases[] = {
      {59, "0m"}, {3600, "1h 0m"}, {90061, "1d 1h"}, {3599.9, "59m"}, {-1, "0m"}, {86399, "23h 59m"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration_short(seconds), text);
}

TEST(OverviewServices, MarkerLines) {
  // A unit needs exactly a name and a state, so "UNIT|x" and "UNIT|a|b|c" are left out. The second
  // firewall record replaces the first, even though its state is empty.
  const auto services = parse_overview_services(
      "UNIT|nginx|inactive\nUNIT|mariadb|active \r\nUNIT|mysql|active\nUNIT|x\nUNIT|a|b|c\n"
      "DOCKER|1\nFW|ufw|active\nFW|firewalld|\nEND|1");
  EXPECT_EQ(json::write(overview_services_json(services), json::Layout::Compact),
            R"({"units":[["nginx","inactive"],["mariadb","active"],["mysql","active"]],)"
            R"("docker":true,"firewall":["firewalld",""]})");
  // With no firewall read, the JSON holds null, not a pair of empty texts.
  EXPECT_EQ(json::write(overview_services_json(
                            parse_overview_services(test::read_fixture("overview/services_loopback.txt"))),
                        json::Layout::Compact),
            R"({"units":[],"docker":true,"firewall":null})");
  // One field too many makes the record count for nothing, although its first value is 1.
  EXPECT_FALSE(parse_overview_services("DOCKER|1|2").docker);
}

TEST(OverviewServices, CapturedFromASystemdHost) {
  const auto services =
      parse_overview_services(test::read_fixture("overview/services_testhost_root.txt"));
  EXPECT_EQ(services.units.size(), 8u);
  // Units that are not running are listed too, with their state, in the order of the records.
  EXPECT_EQ(services.units[1], (std::pair<std::string, std::string>{"apache2", "inactive"}));
  EXPECT_FALSE(services.docker);
  EXPECT_EQ(services.firewall, (std::pair<std::string, std::string>{"ufw", "inactive"}));
  const auto info = parse_overview_info(test::read_fixture("overview/info_testhost.txt"));
  EXPECT_EQ(info.init_system, "systemd");
  EXPECT_EQ(info.virt, "systemd-nspawn");
  EXPECT_EQ(info.private_ips, std::vector<std::string>{"10.213.217.2"});
  EXPECT_FALSE(info.has_docker);
}

}  // namespace
}  // namespace quarn::overview
