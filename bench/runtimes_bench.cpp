// The runtime scan, which the Runtimes page asks for every 15 seconds, and the PM2 list, which the
// PM2 tab asks for every 5 seconds (goal: one exec each, under 1 s with a dozen installs):
//   `rt_scan` through the dispatcher against the loopback test sshd (scripts/run-bench starts it
//   and exports its QUARN_TEST_* addresses), with a pooled session: wall time per scan
//   the parse of a scan of a dozen installs, made from the one captured on the test host
//   the parse of a "pm2 jlist" of 60 apps, made from the one captured on the test host
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/loopback_server.hpp"
#include "core/modules/pm2/process_list.hpp"
#include "core/modules/runtimes/scan.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"

namespace {

using namespace quarn;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_RuntimeScanLoopback(benchmark::State& state) {
  char folder[] = "/tmp/quarn-runtimes-bench-XXXXXX";
  if (!mkdtemp(folder)) return state.SkipWithError("no temporary folder");
  auto server = bench::loopback_key_server("bench-runtimes");
  server.name = server.id;
  test::Harness harness(folder, {}, {server});
  auto& pool = harness.services.app_state->sessions;
  pool = std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 30);
  auto connected = runtime::spawn_future(ssh::session_manager_get_or_connect(*pool, server)).get();
  if (!connected) return state.SkipWithError(connected.error().message.c_str());
  std::uint64_t id = 0;
  std::size_t installs = 0;
  for (auto _ : state) {
    ++id;
    harness.dispatch(id, "rt_scan", {{"id", server.id}});
    auto reply = harness.front_end.wait_reply(id, std::chrono::seconds(60));
    if (!reply || !reply->ok) return state.SkipWithError(reply ? reply->text.c_str() : "no answer");
    installs = reply->value["installs"].size();
  }
  state.counters["installs"] = static_cast<double>(installs);
  runtime::block_on(ssh::session_manager_close_all(*pool));
}
BENCHMARK(BM_RuntimeScanLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_RuntimeScanParseDozen(benchmark::State& state) {
  std::string text = read_file(QUARN_FIXTURES_DIR "/runtimes/scan_root.txt");
  for (int i = 0; i < 12; ++i)
    text += "BIN|node|/opt/quarn/runtimes/node/20." + std::to_string(i) +
            ".0/bin/node|/opt/quarn/runtimes/node/20." + std::to_string(i) + ".0/bin/node|v20." +
            std::to_string(i) + ".0||\n";
  for (auto _ : state) benchmark::DoNotOptimize(runtimes::to_json(runtimes::parse_runtime_scan(text)).dump());
}
BENCHMARK(BM_RuntimeScanParseDozen)->Unit(benchmark::kMicrosecond);

void BM_Pm2ListParse60(benchmark::State& state) {
  const std::string captured = read_file(QUARN_FIXTURES_DIR "/pm2/jlist.txt");
  const auto split = captured.find("QUARN_SPLIT");
  const std::string array = captured.substr(0, split);
  const std::string inner = array.substr(array.find('[') + 1, array.rfind(']') - array.find('[') - 1);
  std::string grown = "[";
  for (int i = 0; i < 20; ++i) grown += (i ? "," : "") + inner;
  grown += "]" + captured.substr(split);
  ssh::ExecOutput out;
  out.stdout_text = grown;
  out.exit_code = 0;
  for (auto _ : state) {
    auto list = pm2::parse_pm2_list(out);
    if (!list) return state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(pm2::to_json(*list).dump());
  }
}
BENCHMARK(BM_Pm2ListParse60)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
