/*
 * Feeds captured and hand-written script output to the overview parsers and compares the resulting
 * values or their JSON. The output is made of lines that start with a marker and separate their
 * values with pipes, and unusable lines are mostly left out or read as zero rather than reported.
 * Info and services are parsed in one go, while CPU use needs two readings: the caller owns the
 * list of counters and passes the same one to each call. Tests that do not look at CPU use pass a
 * fresh list.
 */
#include "core/modules/overview/overview.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::overview {
namespace {

TEST(OverviewScripts, AreTheFixedTexts) {
  // The exact lengths make an edit that adds or removes a character fail here until the number is
  // updated with it.
  EXPECT_EQ(overview_info_script().size(), 1111u);
  EXPECT_EQ(overview_metrics_script().size(), 726u);
  EXPECT_EQ(overview_services_script().size(), 1728u);
  EXPECT_TRUE(overview_services_script().ends_with("fi\necho \"END|1\""));
}

TEST(OverviewInfo, ReadsCapturedOutput) {
  const auto info = parse_overview_info(test::read_fixture("overview/info_loopback.txt"));
  // Comparing the whole compact text pins the order of the keys as well as their values. The raw
  // strings need the delimiter j because the text itself holds a parenthesis followed by a quote,
  // which would end a plain one.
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
  // Both init and openrc-init get the shared label, while other names pass through. A later IPS
  // line replaces an earlier one, even with nothing. The OS value may hold a pipe, but the blanks
  // around it are lost. The user id is compared as text, so "00" is not root. DOCKER counts with
  // an empty value but not without its pipe.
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
    // A key that is absent reads as null here, so it shows up as a mismatch instead of an
    // exception.
    EXPECT_EQ(nlohmann::json::parse(value)[c.key], c.expect) << c.output;
  }
}

TEST(SplitPipeLines, TrimsPiecesAndSkipsEmptyLines) {
  // A line is skipped only if it is empty before trimming: the one with two blanks gives a single
  // empty piece. The carriage return is trimmed off the last piece of the first line, which leaves
  // it empty.
  EXPECT_EQ(split_pipe_lines("a | b|\r\n\n  \nc\n|x"),
            (std::vector<std::vector<std::string>>{{"a", "b", ""}, {""}, {"c"}, {"", "x"}}));
}

TEST(OverviewMetrics, ReadsCapturedOutputAndTheSecondReadingGivesCpu) {
  std::vector<double> counters;
  const auto text = test::read_fixture("overview/metrics_loopback.txt");
  auto metrics = parse_overview_metrics(text, counters);
  // The list was empty, so there is no earlier reading to compare with; this call only fills it.
  EXPECT_FALSE(metrics.cpu_percent);
  EXPECT_EQ(counters.size(), 10u);
  EXPECT_EQ(metrics.cores, 8u);
  EXPECT_DOUBLE_EQ(metrics.load15, 15.84);
  // Used memory is the total less what is available, turned from units of 1024 bytes into bytes.
  EXPECT_EQ(metrics.mem_used, (24682080.0 - 20493572.0) * 1024);
  EXPECT_EQ(metrics.swap_total, 0);
  EXPECT_EQ(metrics.swap_used, 0);
  EXPECT_EQ(metrics.processes, 272u);
  EXPECT_EQ(metrics.boot_time, 1797496064);
  ASSERT_EQ(metrics.disks.size(), 1u) << "devtmpfs, tmpfs and the tiny file system are dropped";
  EXPECT_EQ(metrics.disks[0].device, "/dev/vda");
  EXPECT_EQ(metrics.disks[0].free, 61965524.0 * 1024);

  // 400 more busy and 100 more idle ticks: 80 % busy.
  std::vector<double> before = counters;
  auto later = std::string(text);
  // The replacement stops before the newline, so the lines after the CPU line stay as captured.
  later.replace(later.find("CPU|"), later.find('\n', later.find("CPU|")) - later.find("CPU|"),
                "CPU|cpu  5390566 164850 2824000 1330758 4100 0 5990 0 0 0");
  metrics = parse_overview_metrics(later, counters);
  ASSERT_TRUE(metrics.cpu_percent);
  EXPECT_DOUBLE_EQ(*metrics.cpu_percent, 80);

  // Same sums: null, and the stored list is replaced; a short line leaves it alone.
  EXPECT_FALSE(parse_overview_metrics(later, counters).cpu_percent);
  // Four figures are too few to count as a reading.
  parse_overview_metrics("CPU|cpu 1 2 3 4\nEND|1", counters);
  EXPECT_EQ(counters.size(), 10u);
  // Five figures are enough, and the new list replaces the old one whatever its length.
  parse_overview_metrics("CPU|cpu 1 2 3 4 5\nEND|1", counters);
  EXPECT_EQ(counters, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(OverviewMetrics, MemoryWithoutAvailableAndLoadLines) {
  std::vector<double> counters;
  // Without an available figure the free one is used: 1000 - 400 = 600. Free swap above the total
  // would give -10 and is held at 0. Two load figures instead of three discard the whole line, so
  // even the first reads 0.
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

TEST(OverviewMetrics, DisksFilteredOnePerDeviceSortedByMount) {
  std::vector<double> counters;
  // Ten of the thirteen lines leave no disk. A size of 976 is 999424 bytes and is dropped, while
  // 977 is 1000448 bytes and stays, so the limit lies between them. /etc is kept but /etc/hosts is
  // not. Of the two mounts of /dev/sda1 only / remains, although it comes later.
  const auto metrics = parse_overview_metrics(
      "DF|/dev/sda1|ext4|100000|1|2|/srv/data\n"
      "DF|/dev/sdb|xfs|100000|1|2|/system\n"
      "DF|/dev/sdc|xfs|100000|1|2|/etc\n"
      "DF|/dev/sdd|xfs|100000|1|2|/etc/hosts\n"
      "DF|/dev/sde|xfs|976|1|2|/small\n"
      "DF|/dev/sdf|xfs|977|1|2|/big-enough\n"
      "DF|big|tmpfs|100000000|1|2|/scratch\n"
      "DF|/dev/sdg|xfs|100000|1|2|relative\n"
      "DF|/dev/sda1|ext4|100000|1|2|/\n"
      "DF|/dev/sdh|ext4|x|1|2|/zero\n"
      "DF|/dev/sdi|ext4|100000|1|2\n"
      "END|1",
      counters);
  std::vector<std::string> mounts;
  for (const auto& d : metrics.disks) mounts.push_back(d.device + " " + d.mount);
  EXPECT_EQ(mounts, (std::vector<std::string>{"/dev/sda1 /", "/dev/sdf /big-enough",
                                               "/dev/sdc /etc"}));
  EXPECT_EQ(metrics.disks[1].total, 977 * 1024);
}

// The mount point is the rest of df's line, whatever it holds; sizes that cannot be drop the disk,
// and a free size below zero (reserved blocks in use) reads as nothing free.
TEST(OverviewMetrics, DiskLinesKeepTheWholeMountAndRefuseImpossibleSizes) {
  std::vector<double> counters;
  // There is no end line here, and the disks are read all the same.
  const auto metrics = parse_overview_metrics(
      "DF|/dev/sda1|ext4|100000|1|2|/srv/a|b  c \r\n"
      "DF|/dev/sdb|ext4|100000|99000|-5|/full\n"
      "DF|/dev/sdc|ext4|100000|-1|2|/used-below-zero\n"
      "DF|/dev/sdd|ext4|-100000|1|2|/total-below-zero\n"
      "DF|/dev/sde|ext4|100000|1|nan|/free-not-a-size\n",
      counters);
  ASSERT_EQ(metrics.disks.size(), 2u);
  EXPECT_EQ(metrics.disks[0].mount, "/full");
  EXPECT_EQ(metrics.disks[0].free, 0);
  EXPECT_EQ(metrics.disks[0].used, 99000 * 1024);
  // Only the blanks at the end are trimmed. Cutting at every pipe would leave "/srv/a", a
  // different folder.
  EXPECT_EQ(metrics.disks[1].mount, "/srv/a|b  c");
  EXPECT_EQ(metrics.disks[1].free, 2 * 1024);
}

TEST(OverviewMetrics, DurationShort) {
  // Only the two largest units are shown and the rest is cut off, not rounded: 90061 seconds are 1
  // day, 1 hour, 1 minute and 1 second, shown as "1d 1h". Negative times read as zero.
  const std::pair<double, const char*> cases[] = {
      {59, "0m"}, {3600, "1h 0m"}, {90061, "1d 1h"}, {3599.9, "59m"}, {-1, "0m"}, {86399, "23h 59m"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration_short(seconds), text);
}

TEST(OverviewServices, MarkerLines) {
  // A UNIT line needs exactly a name and a state, so "x" and "a|b|c" are dropped. The last FW line
  // wins, even with an empty state.
  const auto services = parse_overview_services(
      "UNIT|nginx|inactive\nUNIT|mariadb|active \r\nUNIT|mysql|active\nUNIT|x\nUNIT|a|b|c\n"
      "DOCKER|1\nFW|ufw|active\nFW|firewalld|\nEND|1");
  EXPECT_EQ(json::write(overview_services_json(services), json::Layout::Compact),
            R"({"units":[["nginx","inactive"],["mariadb","active"],["mysql","active"]],)"
            R"("docker":true,"firewall":["firewalld",""]})");
  EXPECT_EQ(json::write(overview_services_json(
                            parse_overview_services(test::read_fixture("overview/services_loopback.txt"))),
                        json::Layout::Compact),
            R"({"units":[],"docker":true,"firewall":null})");
  // One value too many and the line no longer counts.
  EXPECT_FALSE(parse_overview_services("DOCKER|1|2").docker);
}

TEST(OverviewServices, CapturedFromASystemdHost) {
  const auto services =
      parse_overview_services(test::read_fixture("overview/services_testhost_root.txt"));
  EXPECT_EQ(services.units.size(), 8u);
  EXPECT_EQ(services.units[1], (std::pair<std::string, std::string>{"apache2", "inactive"}));
  EXPECT_FALSE(services.docker);
  // An inactive firewall is still reported with its state, not left out.
  EXPECT_EQ(services.firewall, (std::pair<std::string, std::string>{"ufw", "inactive"}));
  const auto info = parse_overview_info(test::read_fixture("overview/info_testhost.txt"));
  EXPECT_EQ(info.init_system, "systemd");
  EXPECT_EQ(info.virt, "systemd-nspawn");
  EXPECT_EQ(info.private_ips, std::vector<std::string>{"10.213.217.2"});
  EXPECT_FALSE(info.has_docker);
}

}  // namespace
}  // namespace quarn::overview
