/*
 * Checks the times at which a cron expression runs next, as local text and as epoch seconds. The
 * zone is passed in as UTC, a fixed offset or a named zone, and the last test covers how it is
 * chosen from the host's header. Expressions are matched against local time, so the same moment
 * can give different runs in different zones. Results come in order and lie after the given
 * moment.
 */
#include "core/modules/cron/next_runs.hpp"

#include <gtest/gtest.h>

#include "core/modules/cron/header.hpp"

namespace quarn::cron {
namespace {

CronZone berlin() { return {CronZone::named, 0, find_time_zone("Europe/Berlin")}; }

// Seconds since 1970 for a UTC date. Years run from March here, so a leap day falls at the end.
// For 7 January 2025 the year is 2024, `doy` is 312 and `doe` 9078, which gives day 20095.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  // Days from civil, for the table's UTC starting points.
  y -= mo <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400 + h * 3600 + mi * 60 + s;
}

struct Run {
  const char* text;
  std::int64_t epoch;
};

void expect_runs(const char* expression, std::size_t count, Instant now, const CronZone& zone,
                 std::vector<Run> expected) {
  // The count is an upper limit: an expression that cannot run, is invalid or has no clock time
  // gives an empty list.
  auto runs = next_run_times(expression, count, now, zone);
  ASSERT_EQ(runs.size(), expected.size()) << expression;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].text, expected[i].text) << expression;
    EXPECT_EQ(runs[i].epoch, expected[i].epoch) << expression;
  }
}

TEST(CronNextRuns, Table) {
  ASSERT_NE(berlin().zone, nullptr);
  const CronZone utc_zone;
  expect_runs("*/5 * * * *", 3, {utc(2025, 1, 7, 9, 4, 30), 0}, utc_zone,
              {{"Tue 7 Jan 09:05", 1736240700}, {"Tue 7 Jan 09:10", 1736241000},
               {"Tue 7 Jan 09:15", 1736241300}});
  expect_runs("*/5 * * * *", 3, {utc(2025, 1, 7, 9, 5, 0), 0}, utc_zone,
              {{"Tue 7 Jan 09:10", 1736241000}, {"Tue 7 Jan 09:15", 1736241300},
               {"Tue 7 Jan 09:20", 1736241600}});
  // At +7200 the local time is already 11:04:30, so today's 09:00 is over. The next one is 07:00
  // UTC on the 8th.
  expect_runs("0 9 * * *", 2, {utc(2025, 1, 7, 9, 4, 30), 0}, {CronZone::fixed, 7200, nullptr},
              {{"Wed 8 Jan 09:00", 1736319600}, {"Thu 9 Jan 09:00", 1736406000}});
  expect_runs("0 0 29 2 *", 1, {utc(2025, 1, 1, 0, 0, 0), 0}, utc_zone,
              {{"Tue 29 Feb 00:00", 1835395200}});
  expect_runs("0 0 31 2 *", 3, {utc(2025, 1, 1, 0, 0, 0), 0}, utc_zone, {});
  expect_runs("@reboot", 3, {utc(2025, 1, 1, 0, 0, 0), 0}, utc_zone, {});
  expect_runs("61 * * * *", 3, {utc(2025, 1, 1, 0, 0, 0), 0}, utc_zone, {});
  // With both day fields set, either may match, so Mondays count whatever their date.
  expect_runs("0 0 1 * 1", 3, {utc(2025, 1, 1, 0, 0, 30), 0}, utc_zone,
              {{"Mon 6 Jan 00:00", 1736121600}, {"Mon 13 Jan 00:00", 1736726400},
               {"Mon 20 Jan 00:00", 1737331200}});
  // A day field starting with `*` makes both fields necessary: Mondays on odd dates, which leaves
  // out 6 and 20 January.
  expect_runs("0 0 */2 * 1", 3, {utc(2025, 1, 1, 0, 0, 30), 0}, utc_zone,
              {{"Mon 13 Jan 00:00", 1736726400}, {"Mon 27 Jan 00:00", 1737936000},
               {"Mon 3 Feb 00:00", 1738540800}});
}

TEST(CronNextRuns, DaylightSavingGapAndFold) {
  // Clocks jump from 02:00 to 03:00 that night, so the missing 02:30 runs at 03:30.
  expect_runs("30 2 * * *", 2, {utc(2025, 3, 29, 12, 0, 0), 0}, berlin(),
              {{"Sun 30 Mar 03:30", 1743298200}, {"Mon 31 Mar 02:30", 1743381000}});
  // 02:30 occurs twice that night, and one run is listed, at the first.
  expect_runs("30 2 * * *", 2, {utc(2025, 10, 25, 12, 0, 0), 0}, berlin(),
              {{"Sun 26 Oct 02:30", 1761438600}, {"Mon 27 Oct 02:30", 1761528600}});
  // This start lies between the two, at the second 02:10, so the second 02:30 is returned.
  expect_runs("30 2 * * *", 1, {1761441000, 0}, berlin(), {{"Sun 26 Oct 02:30", 1761442200}});
  expect_runs("* * * * *", 3, {1743297000, 0}, berlin(),
              {{"Sun 30 Mar 03:11", 1743297060}, {"Sun 30 Mar 03:12", 1743297120},
               {"Sun 30 Mar 03:13", 1743297180}});
}

TEST(CronNextRuns, StrictlyAfterAFractionalNow) {
  expect_runs("* * * * *", 1, {utc(2025, 1, 7, 9, 4, 59), 999999999}, CronZone{},
              {{"Tue 7 Jan 09:05", 1736240700}});
}

TEST(CronHostTimeZone, Choice) {
  CronHeader header;
  header.zone = "Europe/Berlin";
  // An offset that does not fit Berlin, to show that a known zone name takes precedence.
  header.offset_seconds = 12345;
  EXPECT_EQ(cron_host_time_zone(header).kind, CronZone::named);
  header.zone = "Mars/Olympus";
  header.offset_seconds = 3600;
  auto fixed = cron_host_time_zone(header);
  EXPECT_EQ(fixed.kind, CronZone::fixed);
  EXPECT_EQ(fixed.offset_seconds, 3600);
  header.zone.clear();
  header.offset_seconds = 0;
  EXPECT_EQ(cron_host_time_zone(header).kind, CronZone::utc);
  // More than a day, so it is not used as an offset.
  header.offset_seconds = 100000;
  EXPECT_EQ(cron_host_time_zone(header).kind, CronZone::utc);
  header.offset_seconds = 19800;
  auto india = cron_host_time_zone(header);
  auto runs = next_run_times("0 9 * * *", 1, {utc(2025, 1, 7, 0, 0, 0), 0}, india);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "Tue 7 Jan 09:00");
  EXPECT_EQ(runs[0].epoch, utc(2025, 1, 7, 3, 30, 0));
}

}  // namespace
}  // namespace quarn::cron
