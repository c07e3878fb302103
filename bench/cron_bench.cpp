// Next-run previews, computed while the user types a schedule: each should take well under 1 ms,
// also for a schedule that never matches (the whole 40-year search) and across a zone's
// daylight-saving changes.
#include <benchmark/benchmark.h>

#include "bench/bench_main.hpp"
#include "core/modules/cron/next_runs.hpp"

namespace {

using namespace quarn::cron;

const Instant start{1736240670, 0};  // 2025-01-07 09:04:30 UTC

void next_runs(benchmark::State& state, const char* expression, bool berlin) {
  CronZone zone;
  if (berlin) zone = {CronZone::named, 0, find_time_zone("Europe/Berlin")};
  for (auto _ : state) benchmark::DoNotOptimize(next_run_times(expression, 3, start, zone));
}

BENCHMARK_CAPTURE(next_runs, every_5_minutes, "*/5 * * * *", false);
BENCHMARK_CAPTURE(next_runs, fixed_offset_daily, "0 9 * * *", false);
BENCHMARK_CAPTURE(next_runs, leap_day, "0 0 29 2 *", false);
BENCHMARK_CAPTURE(next_runs, either_day_field, "0 0 1 * 1", false);
BENCHMARK_CAPTURE(next_runs, both_day_fields, "0 0 */2 * 1", false);
BENCHMARK_CAPTURE(next_runs, berlin_gap, "30 2 * * *", true);
BENCHMARK_CAPTURE(next_runs, never_matches, "0 0 31 2 *", false);

}  // namespace

QUARN_BENCH_MAIN();
