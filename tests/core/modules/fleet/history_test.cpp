/*
 * Feeds readings into store_fleet_reading and checks what FleetHistory keeps for each server id:
 * the snapshot, the previous reading, recent points, the samples of the open minute and the minute
 * averages. Counters are running totals, so a point needs two readings and is worked out from
 * their difference. When minute averages are due for saving, the call returns the file path and
 * text. load_minute_history takes such files back in, and history_range joins minute averages with
 * recent points.
 */
#include "core/modules/fleet/history.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/json/writer.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::fleet {
namespace {

// A reading whose counters are user, nice, system, idle, iowait.
FleetReading reading(std::vector<double> cpu, double net_rx = 0, double mem_total = 1000,
                     std::optional<double> available = 250) {
  // The defaults give round results: 250 of 1000 available is 75 % memory used, root 30 of 40 is
  // 75 %, and without an available value the 600 free give 40 %.
  FleetReading r;
  r.cpu_counters = std::move(cpu);
  r.mem_total = mem_total;
  r.mem_available = available;
  r.mem_free = 600;
  r.root_used = 30;
  r.root_total = 40;
  r.net_rx = net_rx;
  r.load1 = 0.5;
  r.cores = 2;
  return r;
}

TEST(FleetHistory, FirstReadingSetsSizesSecondGivesAPoint) {
  FleetHistory history;
  auto first = reading({100, 0, 100, 700, 100}, 1000);
  EXPECT_FALSE(store_fleet_reading(history, "a", &first, std::nullopt, 1000));
  // This reference is read again after the second store, so the test relies on the map keeping the
  // entry in place and updating it there.
  const auto& snapshot = history.snapshots.at("a");
  EXPECT_FALSE(snapshot.latest);
  EXPECT_EQ(snapshot.updated, 1000);
  EXPECT_EQ(snapshot.mem_total, 1000);
  EXPECT_EQ(snapshot.disk_total, 40);
  EXPECT_FALSE(history.recent_history.contains("a"));

  auto second = reading({200, 0, 200, 750, 150}, 500);  // busy 200 of 300; rx went down
  store_fleet_reading(history, "a", &second, std::nullopt, 1010);
  ASSERT_TRUE(snapshot.latest);
  const auto& point = *snapshot.latest;
  EXPECT_EQ(point[t_slot], 1010);
  // Idle and iowait both count as not busy. They rose by 50 each while the sum of the counters
  // went from 1000 to 1300, hence 100 of 300.
  EXPECT_NEAR(point[cpu_slot], (1 - 100.0 / 300) * 100, 1e-9);
  EXPECT_EQ(point[mem_slot], 75);
  EXPECT_EQ(point[disk_slot], 75);
  EXPECT_EQ(point[rx_slot], 0) << "a counter that went down gives 0";
  EXPECT_EQ(history.recent_history.at("a").size(), 1u);
}

TEST(FleetHistory, RatesAndWhenNoPointIsComputed) {
  struct Case {
    const char* name;
    FleetReading before, after;
    double dt;
    std::optional<HistoryPoint> expect;  // cpu, mem and rx checked
  };
  // Expected values by hand: rx is (600 - 100) / 5 = 100 per second, and memory without
  // MemAvailable is (1000 - 600) / 1000 = 40 %. No point comes from fewer than five counters, from
  // a changed number of counters or from a second reading that is older than the first.
  const Case cases[] = {
      {"same counter sum gives cpu 0", reading({1, 1, 1, 1, 1}), reading({1, 1, 1, 1, 1}), 10,
       HistoryPoint{0, 0, 75, 0, 0}},
      {"no MemAvailable uses MemFree", reading({1, 1, 1, 1, 1}),
       reading({2, 1, 1, 1, 1}, 0, 1000, std::nullopt), 10, HistoryPoint{0, 100, 40, 0, 0}},
      {"rx per second", reading({1, 1, 1, 1, 1}, 100), reading({1, 1, 1, 2, 1}, 600), 5,
       HistoryPoint{0, 0, 75, 0, 100}},
      {"four counters", reading({1, 1, 1, 1}), reading({2, 1, 1, 1}), 10, std::nullopt},
      {"count changed", reading({1, 1, 1, 1, 1}), reading({2, 1, 1, 1, 1, 0}), 10, std::nullopt},
      {"clock went back", reading({1, 1, 1, 1, 1}), reading({2, 1, 1, 1, 1}), -1, std::nullopt},
  };
  for (const auto& c : cases) {
    FleetHistory history;
    store_fleet_reading(history, "s", &c.before, std::nullopt, 100);
    store_fleet_reading(history, "s", &c.after, std::nullopt, 100 + c.dt);
    const auto& latest = history.snapshots.at("s").latest;
    ASSERT_EQ(latest.has_value(), c.expect.has_value()) << c.name;
    // Cases that expect no point end here, since the check above has already matched both sides.
    if (!latest) continue;
    EXPECT_DOUBLE_EQ((*latest)[cpu_slot], (*c.expect)[cpu_slot]) << c.name;
    EXPECT_DOUBLE_EQ((*latest)[mem_slot], (*c.expect)[mem_slot]) << c.name;
    EXPECT_DOUBLE_EQ((*latest)[rx_slot], (*c.expect)[rx_slot]) << c.name;
  }
}

TEST(FleetHistory, FailureChangesOnlyTheError) {
  FleetHistory history;
  auto good = reading({1, 1, 1, 1, 1});
  store_fleet_reading(history, "a", &good, std::nullopt, 100);
  // A failure leaves the stored reading and its time at 100, so the next good reading is measured
  // against the last good one. Only the error text changes, and the next success clears it.
  store_fleet_reading(history, "a", nullptr, std::string("Timed out after 15s"), 110);
  EXPECT_EQ(history.snapshots.at("a").error, "Timed out after 15s");
  EXPECT_EQ(history.snapshots.at("a").updated, 100);
  EXPECT_EQ(history.previous_readings.at("a").time, 100);
  // A failure for an id not seen before still creates a snapshot, and without an error text a
  // default one is filled in.
  store_fleet_reading(history, "b", nullptr, std::nullopt, 110);
  EXPECT_EQ(history.snapshots.at("b").error, "No reading");
  store_fleet_reading(history, "a", &good, std::nullopt, 120);
  EXPECT_FALSE(history.snapshots.at("a").error);
}

TEST(FleetHistory, RecentHistoryKeepsTheLast360) {
  FleetHistory history;
  // 362 readings give 361 points, at 1001 to 1361, because the first has nothing before it.
  // Keeping 360 drops the one at 1001, so the list starts at 1002.
  for (int i = 0; i <= 361; ++i) {
    auto r = reading({1.0 * i, 0, 0, 0, 0});
    store_fleet_reading(history, "a", &r, std::nullopt, 1000 + i);
  }
  const auto& recent = history.recent_history.at("a");
  ASSERT_EQ(recent.size(), 360u);
  EXPECT_EQ(recent.front()[t_slot], 1002);
}

TEST(FleetHistory, MinuteAveragesAndTheirFile) {
  test::TempDir dir;
  FleetHistory history;
  history.metrics_folder = std::filesystem::path(dir.path()) / "metrics";
  const double noon = 1'800'000'000 - 1'800'000'000 % 60;  // a whole minute
  double busy = 0;
  auto sample = [&](double t, double extra_busy) {
    busy += extra_busy;
    // The idle counter grows with the time, so the counter sum differs between any two samples
    // taken at different times.
    auto r = reading({busy, 0, 0, 100 * t, 0});
    return store_fleet_reading(history, "srv", &r, std::nullopt, t);
  };
  EXPECT_FALSE(sample(noon - 5, 0));  // first reading: no point yet
  EXPECT_FALSE(sample(noon + 5, 0));
  EXPECT_FALSE(sample(noon + 15, 0));
  EXPECT_FALSE(sample(noon + 55, 0));
  // The point at noon + 65 belongs to the next minute and so closes the one holding the points at
  // 5, 15 and 55. The average is stamped with the start of its minute, noon, not with a sample
  // time.
  const auto write = sample(noon + 65, 0);
  ASSERT_TRUE(write) << "the first minute average writes the file";
  EXPECT_EQ(write->file, history.metrics_folder / "srv.json");
  const auto& minutes = history.minute_history.at("srv");
  ASSERT_EQ(minutes.size(), 1u);
  EXPECT_EQ(minutes[0][t_slot], noon);
  EXPECT_EQ(write->text, store::metrics_samples_to_json(minutes));
  // The point that closed the minute is already the first sample of the new one.
  EXPECT_EQ(history.minute_samples.at("srv").size(), 1u);
  EXPECT_EQ(history.minute_samples.at("srv")[0][t_slot], noon + 65);

  // This closes the minute of noon + 65, so a second average exists, but the last write was only
  // 60 s ago.
  EXPECT_FALSE(sample(noon + 125, 0)) << "a second average within 300 s is not written";
  EXPECT_EQ(history.minute_history.at("srv").size(), 2u);
  // This is noon + 426, which is 361 s after the last write and past the 300 s limit. It also
  // closes the minute that holds the sample at 125, so there is a new average to save.
  EXPECT_TRUE(sample(noon + 65 + 301 + 60, 0));
}

TEST(FleetHistory, MinuteHistoryFileIsReadOnceAndFiltered) {
  test::TempDir dir;
  FleetHistory history;
  history.metrics_folder = dir.path();
  const double now = 2'000'000;
  {
    // The inner block ends the life of both streams, which puts their text on disk before the
    // files are loaded.
    std::ofstream file(history.metrics_folder / "a.json");
    // A row needs exactly eight numbers, so those with seven, none or nine are dropped, and the
    // row at 1000 goes because of its age. A row of zeros is valid, as are spaces around the
    // array, but text after it voids the whole file.
    file << " [[1999000,1,2,3,4,5,6,7],[1999060,1,2,3,4,5,6],[1000,1,2,3,4,5,6,7],[],"
            "[1999120,1,2,3,4,5,6,7,8],[1999180,0,0,0,0,0,0,0]] ";
    std::ofstream bad(history.metrics_folder / "b.json");
    bad << "[[1999000,1,2,3,4,5,6,7]] x";
  }
  const auto& a = load_minute_history(history, "a", now);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0][t_slot], 1999000);
  EXPECT_EQ(a[1][t_slot], 1999180);
  EXPECT_TRUE(load_minute_history(history, "b", now).empty());
  // Not an array of arrays of numbers as a whole: nothing of it is kept, not even its good rows.
  const char* not_numbers[] = {
      "[[1999000,1,2,3,4,5,6,7],\"x\"]",
      "[[1999000,1,2,3,4,5,6,7],[1999060,1,2,3,4,5,6,\"x\"]]",
      "[[1999000,1,2,3,4,5,6,7],[1999060,1,2,3,4,5,6,[7]]]",
      "[[1999000,1,2,3,4,5,6,7],1999060]",
      "[[1999000,1,2,3,4,5,6,7],{\"t\":1999060}]",
      "{\"t\":1999060}",
  };
  for (std::size_t i = 0; i < std::size(not_numbers); ++i) {
    // Each text gets its own id, because a file is read once per id and a shared one would return
    // the first result again.
    const std::string id = "bad" + std::to_string(i);
    // The unnamed stream closes at the end of this statement, so the file is complete when the
    // next line loads it.
    std::ofstream(history.metrics_folder / (id + ".json")) << not_numbers[i];
    EXPECT_TRUE(load_minute_history(history, id, now).empty()) << not_numbers[i];
  }
  // A null is what the writer puts for a value the reading did not have (a rate over no time, a
  // server's "nan"): the rest of the file, days of history, is kept; a row without a time is not.
  {
    std::ofstream(history.metrics_folder / "gaps.json")
        << "[[1999000,1,2,3,4,5,6,null],[null,1,2,3,4,5,6,7],[1999060,1,2,3,4,5,6,7]]";
  }
  const auto& gaps = load_minute_history(history, "gaps", now);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_TRUE(std::isnan(gaps[0][write_slot]));
  EXPECT_EQ(gaps[1][t_slot], 1999060);
  EXPECT_TRUE(load_minute_history(history, "missing", now).empty());
  std::filesystem::remove(history.metrics_folder / "a.json");
  EXPECT_EQ(load_minute_history(history, "a", now).size(), 2u) << "read once per run";
  // An id that would lead out of the metrics folder gets no file; neither does one with a
  // backslash or an empty one.
  EXPECT_TRUE(load_minute_history(history, "../a", now).empty());
  EXPECT_FALSE(server_history_file(dir.path(), ".."));
  EXPECT_FALSE(server_history_file(dir.path(), "a\\b"));
  EXPECT_FALSE(server_history_file(dir.path(), ""));
}

HistoryPoint at(double t) {
  return HistoryPoint{t, 1, 2, 3, 4, 5, 6, 7};
}

std::vector<double> times(const std::vector<HistoryPoint>& points) {
  std::vector<double> out;
  for (const auto& p : points) out.push_back(p[t_slot]);
  return out;
}

TEST(FleetHistory, Ranges) {
  const double noon = 43200;  // 12:00:00 of day 0
  const std::vector<HistoryPoint> minutes{at(noon - 180), at(noon - 120), at(noon - 60), at(noon)};
  std::vector<HistoryPoint> recent;
  for (double t = noon; t <= noon + 30; t += 10) recent.push_back(at(t));
  // Where recent points exist they replace the averages near them: the rows at noon and noon - 60
  // go, and noon - 120 stays.
  EXPECT_EQ(times(history_range(minutes, recent, 3600, noon + 30)),
            (std::vector<double>{noon - 180, noon - 120, noon, noon + 10, noon + 20, noon + 30}));
  EXPECT_EQ(times(history_range(minutes, {}, 3600, noon + 30)),
            (std::vector<double>{noon - 180, noon - 120, noon - 60, noon}));
  // A range of 10 s is treated as 60 s; taken literally it would leave only the points from noon +
  // 20 on.
  EXPECT_EQ(times(history_range(minutes, recent, 10, noon + 30)),
            times(history_range(minutes, recent, 60, noon + 30)));
  EXPECT_EQ(times(history_range(minutes, recent, 60, noon + 30)),
            (std::vector<double>{noon, noon + 10, noon + 20, noon + 30}));
  // Long range: minutes, then only fine points newer than the last minute plus 60 s.
  EXPECT_EQ(times(history_range(minutes, recent, 86400, noon + 30)),
            (std::vector<double>{noon - 180, noon - 120, noon - 60, noon}));
  // The last average is at noon - 180, so the limit is noon - 120 and all four recent points pass
  // it. Above, the limit was noon + 60 and none did.
  EXPECT_EQ(times(history_range({at(noon - 180)}, recent, 86400, noon + 30)),
            (std::vector<double>{noon - 180, noon, noon + 10, noon + 20, noon + 30}));
  // 7 days are 604800 s, so the earliest time is 700000 - 604800 = 95200: 0 is outside and 100000
  // inside. Without the limit both would be in range.
  EXPECT_EQ(history_range({at(0)}, {}, 1'000'000, 700'000).size(), 0u) << "clamped to 7 days";
  EXPECT_EQ(history_range({at(100'000)}, {}, 1'000'000, 700'000).size(), 1u);
}

TEST(FleetHistory, JsonForms) {
  FleetSnapshot snapshot;
  EXPECT_EQ(json::write(fleet_snapshot_json(snapshot), json::Layout::Compact),
            R"({"latest":null,"cores":0,"load1":0.0,"memTotal":0.0,"diskTotal":0.0,)"
            R"("failedUnits":0,"uptime":0.0,"updated":0.0,"error":null})");
  // NaN has no JSON form and comes out as null, the same mark that load_minute_history reads back
  // as NaN.
  HistoryPoint point{1.5, 2, std::nan(""), 4, 5, 6, 7, 8};
  EXPECT_EQ(json::write(history_point_json(point), json::Layout::Compact),
            R"({"t":1.5,"cpu":2.0,"mem":null,"disk":4.0,"rx":5.0,"tx":6.0,"read":7.0,"write":8.0})");
}

}  // namespace
}  // namespace quarn::fleet
