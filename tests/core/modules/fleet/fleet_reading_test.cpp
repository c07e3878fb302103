/*
 * Checks the fixed text of the metrics script and the parser that turns marker lines such as
 * LOAD|1.5 into a FleetReading. root_disk_percent is then computed from a parsed reading. The odd
 * cases show that an unreadable value leaves its field at zero or unset while the other lines
 * still count.
 */
#include "core/modules/fleet/fleet_reading.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_env.hpp"

namespace quarn::fleet {
namespace {

TEST(FleetReading, ScriptIsTheFixedText) {
  const auto script = fleet_metrics_script();
  // The exact length catches an added or lost character anywhere in the script, so an intended
  // edit has to change it too.
  EXPECT_EQ(script.size(), 865u);
  EXPECT_TRUE(script.starts_with("export LC_ALL=C\nprintf '%s\\n' \"CPU|"));
  EXPECT_TRUE(script.ends_with("\necho \"END|1\""));
  EXPECT_NE(script.find(R"(printf "NET|%.0f|%.0f\n", rx, tx)"), std::string_view::npos);
}

TEST(FleetReading, ReadsCapturedOutput) {
  const auto reading = parse_fleet_reading(test::read_fixture("fleet/metrics_loopback.txt"));
  EXPECT_EQ(reading.cpu_counters,
            (std::vector<double>{1456816, 0, 140167, 325205, 1815, 0, 970, 6431, 0, 0}));
  // Memory and root sizes arrive in units of 1024 bytes and are stored in bytes.
  EXPECT_EQ(reading.mem_total, 24680700.0 * 1024);
  ASSERT_TRUE(reading.mem_available);
  EXPECT_EQ(*reading.mem_available, 7443036.0 * 1024);
  EXPECT_EQ(reading.mem_free, 1257524.0 * 1024);
  EXPECT_DOUBLE_EQ(reading.load1, 43.38);
  EXPECT_EQ(reading.cores, 15u);
  EXPECT_EQ(reading.net_rx, 774248343.0);
  EXPECT_EQ(reading.net_tx, 2881553.0);
  EXPECT_EQ(reading.disk_read, 8619828224.0);
  EXPECT_EQ(reading.disk_write, 33334362112.0);
  EXPECT_EQ(reading.root_used, 33981864.0 * 1024);
  EXPECT_EQ(reading.root_total, 264212084.0 * 1024);
  ASSERT_TRUE(reading.root_available);
  EXPECT_EQ(*reading.root_available, 66355324.0 * 1024);
  EXPECT_EQ(reading.failed_units, 0u);
  EXPECT_DOUBLE_EQ(reading.uptime, 1288.25);
  // Most of this disk is not available to its users: df reads it 34 % full, not the 13 % of
  // used over size.
  EXPECT_NEAR(root_disk_percent(reading), 33.8677, 1e-3);
}

TEST(FleetReading, RootDiskPercentAsDfReadsIt) {
  // With the third number the share is used / (used + available): 30 / (30 + 10) = 75. A sum of
  // zero gives 0, and so does a line without a size.
  const std::pair<const char*, double> cases[] = {
      {"ROOT|30|100|10", 75},  // reserved or foreign blocks do not count as free
      {"ROOT|30|100", 30},     // without the available column: used of size
      {"ROOT|0|100|0", 0},
      {"ROOT|5", 0},
  };
  for (const auto& [line, percent] : cases)
    EXPECT_DOUBLE_EQ(root_disk_percent(parse_fleet_reading(line)), percent) << line;
}

TEST(FleetReading, OddLines) {
  // Fields not trimmed for counts; short lines change nothing; later lines win; CRLF is read.
  const auto reading = parse_fleet_reading(
      "CPU|cpu 10 20 x 30\r\n"
      "NPROC| 4\n"
      "FAILED|+3\n"
      "MEM|MemTotal:\n"
      "ROOT|5\n"
      "MEM|MemFree:| 7 \n"
      "LOAD|1.5\nLOAD|2.5\n"
      "UP|abc\n"
      "OS|x|y\nEND|1\n|\ncpu|9");
  // The x is skipped and the numbers around it are kept; the lower-case cpu marker at the end does
  // not replace them.
  EXPECT_EQ(reading.cpu_counters, (std::vector<double>{10, 20, 30}));
  // The leading space makes this count unreadable, while a plus sign is accepted below and the
  // memory value is trimmed.
  EXPECT_EQ(reading.cores, 0u);
  EXPECT_EQ(reading.failed_units, 3u);
  EXPECT_EQ(reading.mem_total, 0);
  EXPECT_FALSE(reading.mem_available);
  EXPECT_EQ(reading.mem_free, 7 * 1024.0);
  EXPECT_EQ(reading.root_total, 0);
  EXPECT_EQ(reading.load1, 2.5);
  EXPECT_EQ(reading.uptime, 0);

  // 2^32 does not fit and reads as 0; one less is the largest count kept. A -1 gives 0 and does
  // not wrap around to that largest value.
  EXPECT_EQ(parse_fleet_reading("FAILED|4294967296\nNPROC|4294967295").failed_units, 0u);
  EXPECT_EQ(parse_fleet_reading("NPROC|4294967295").cores, 4294967295u);
  EXPECT_EQ(parse_fleet_reading("NPROC|-1").cores, 0u);
}

}  // namespace
}  // namespace quarn::fleet
