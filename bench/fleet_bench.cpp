// The fleet collector against the loopback test sshd (scripts/run-bench starts it and exports
// its QUARN_TEST_* addresses):
//   one whole fleet cycle over 50 servers, each with a pooled session of its own (wall time and
//   the process's CPU time)
//   memory held by the histories of 50 servers after a simulated day of 10-second samples
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/loopback_server.hpp"
#include "app/fleet/collector.hpp"
#include "core/modules/fleet/history.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"

namespace {

using namespace quarn;

// Both benchmarks below loop to this count, but their names spell out 50, so a change here has to
// be carried into the names too.
constexpr int server_count = 50;

// Copies of the one loopback login that differ only in id and name, "bench-0" to "bench-49". The
// ids later serve as the watched ids, so the same list must feed the harness, the connects and the
// watch list.
std::vector<store::Server> bench_servers() {
  std::vector<store::Server> servers;
  for (int i = 0; i < server_count; ++i) {
    auto s = bench::loopback_key_server("bench-" + std::to_string(i));
    s.name = s.id;
    servers.push_back(std::move(s));
  }
  return servers;
}

void BM_FleetCycle50Servers(benchmark::State& state) {
  const auto folder = bench::temp_folder("quarn-fleet-bench");
  if (folder.empty()) return state.SkipWithError("no temporary folder");
  const auto servers = bench_servers();
  test::Harness harness(folder, {}, servers);
  // A reference, so the assignment below replaces the manager held in the app state itself and not
  // a local copy.
  auto& pool = harness.services.app_state->sessions;
  pool = std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 30);
  std::vector<std::future<std::expected<std::shared_ptr<ssh::Session>, ssh::ConnectError>>>
      connects;
  // Every connect is started before the first is waited for, so the handshakes can overlap. All of
  // this happens ahead of the timed loop, which leaves connection setup out of the cycle's figure.
  for (const auto& server : servers)
    connects.push_back(runtime::spawn_future(ssh::session_manager_get_or_connect(*pool, server)));
  for (auto& connect : connects) {
    auto session = connect.get();
    if (!session) return state.SkipWithError(session.error().message.c_str());
  }
  for (const auto& server : servers) harness.services.fleet.watched_ids.insert(server.id);
  for (auto _ : state) runtime::block_on(app::fleet_cycle(harness.context));

  const auto updates = harness.front_end.events_named("fleet-update");
  // Only the last update is examined. A server counts when its snapshot has no error and a time
  // above zero, so a figure below 50 means the final cycle missed some.
  std::size_t sampled = 0;
  for (const auto& [id, snapshot] : updates.back().payload.items())
    if (snapshot["error"].is_null() && snapshot["updated"].get<double>() > 0) ++sampled;
  state.counters["servers_read"] = static_cast<double>(sampled);
  runtime::block_on(ssh::session_manager_close_all(*pool));
}
// Process CPU time includes work done on threads other than the one blocked in the loop; the
// sshd's own CPU is outside it.
BENCHMARK(BM_FleetCycle50Servers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

// A day of readings at the collector's pace, on a fake clock; the files are not written.
void BM_HistoryMemory50ServersOneDay(benchmark::State& state) {
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    auto history = std::make_unique<fleet::FleetHistory>();
    history->metrics_folder = "/nonexistent/quarn-bench";
    fleet::FleetReading reading;
    reading.cpu_counters = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    reading.mem_total = 8e9;
    reading.mem_available = 4e9;
    reading.root_total = 1e11;
    reading.root_used = 5e10;
    const double start = 1'800'000'000;
    // 8640 steps of 10 s make 86,400 s, one day, and 432,000 stored readings over the 50 servers.
    // The counters are running totals, so each step adds to them: 1e5 received per step is 1e4 per
    // second.
    for (int step = 0; step < 8640; ++step) {
      reading.cpu_counters[0] += 50;
      reading.cpu_counters[3] += 50;
      reading.net_rx += 1e5;
      for (int s = 0; s < server_count; ++s)
        (void)fleet::store_fleet_reading(*history, "server-" + std::to_string(s), &reading,
                                         std::nullopt, start + step * 10.0);
    }
    // Read while the history is still alive and before the counters are set, since those allocate
    // as well.
    const auto after = mallinfo2().uordblks;
    std::size_t points = 0;
    for (const auto& [id, list] : history->minute_history) points += list.size();
    for (const auto& [id, list] : history->recent_history) points += list.size();
    state.counters["heap_bytes"] = static_cast<double>(after - before);
    state.counters["points"] = static_cast<double>(points);
    benchmark::DoNotOptimize(history);
  }
}
BENCHMARK(BM_HistoryMemory50ServersOneDay)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

QUARN_BENCH_MAIN();
