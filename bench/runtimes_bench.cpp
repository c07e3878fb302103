// The runtime scan, which the Runtimes page asks for every 15 seconds, and the PM2 list, which the
// PM2 tab asks for every 5 seconds (goal: one exec each, under 1 s with a dozen installs):
//   `rt_scan` through the dispatcher against the loopback test sshd (scripts/run-bench starts it
//   and exports its QUARN_TEST_* addresses), with a pooled session: wall time per scan
//   `rt_scan` on the test host (scripts/run-bench boots one) with a dozen installs: Debian's node
//   and PHP, ten Quarn-managed Node.js installs (copies of Debian's node, each asked its version)
//   and another user's nvm node (listed from its path)
//   `pm2_list` on the test host for root with six apps (PM2 from npm's global install, made once
//   per build folder by tests/support/pm2_stage.sh)
//   the parse of a scan of a dozen installs, made from the one captured on the test host
//   the parse of a "pm2 jlist" of 60 apps, made from the one captured on the test host
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/loopback_server.hpp"
#include "bench/testhost.hpp"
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
  const auto folder = bench::temp_folder("quarn-runtimes-bench");
  if (folder.empty()) return state.SkipWithError("no temporary folder");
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

// Wall time of one command through the dispatcher of the test host's application, per iteration;
// the first call, which also connects and probes the privileges, is counted apart.
void run_on_testhost(benchmark::State& state, const std::string& name, const std::string& command,
                     const nlohmann::json& args, const std::string& counted) {
  auto app = bench::TesthostApp::open(name);
  if (!app) return state.SkipWithError("no temporary folder, or the test host's keys could not be trusted");
  std::uint64_t id = 0;
  std::size_t items = 0;
  std::string failure = command + " did not answer";
  auto call = [&]() -> bool {
    app->harness.dispatch(++id, command, args);
    auto reply = app->harness.front_end.wait_reply(id, std::chrono::seconds(60));
    if (!reply) return false;
    if (!reply->ok) {
      failure = command + " failed: " + reply->value.dump();
      return false;
    }
    items = reply->value[counted].size();
    return true;
  };
  const auto cold = std::chrono::steady_clock::now();
  if (!call()) return state.SkipWithError(failure.c_str());
  state.counters["first_call_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold).count();
  for (auto _ : state)
    if (!call()) return state.SkipWithError(failure.c_str());
  state.counters[counted] = static_cast<double>(items);
}

void BM_RuntimeScanTesthostDozen(benchmark::State& state) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  const bool ready = bench::testhost_root_script(R"SH(set -e
for i in 0 1 2 3 4 5 6 7 8 9; do
  d=/opt/quarn/runtimes/node/20.$i.0/bin; mkdir -p $d; cp /usr/bin/node $d/node
done
u=$(getent passwd 1000 | cut -d: -f1); [ -n "$u" ]
d=/home/$u/.nvm/versions/node/v18.19.0/bin; mkdir -p $d; cp /usr/bin/node $d/node; chown -R $u: /home/$u/.nvm
)SH");
  if (!ready) return state.SkipWithError("could not place the installs on the test host");
  run_on_testhost(state, "runtimes-scan", "rt_scan", {{"id", "testhost"}}, "installs");
}
BENCHMARK(BM_RuntimeScanTesthostDozen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Pm2ListTesthostSixApps(benchmark::State& state) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  auto staged = bench::run_command("sh " QUARN_SOURCE_DIR "/tests/support/pm2_stage.sh " QUARN_BINARY_DIR,
                                   std::chrono::minutes(10), {}, true);
  std::string stage = staged.status == 0 ? staged.output : std::string();
  while (!stage.empty() && stage.back() == '\n') stage.pop_back();
  if (stage.empty()) return state.SkipWithError("no npm install of pm2 (tests/support/pm2_stage.sh)");
  const std::string copy =
      "tar -C '" + stage + "/lib/node_modules' -cf - pm2 | ssh -q -o BatchMode=yes -o IdentitiesOnly=yes "
      "-o UserKnownHostsFile='" + bench::env("QUARN_TESTHOST_KNOWN_HOSTS") + "' -i '" +
      bench::env("QUARN_TESTHOST_KEY") + "' root@" + bench::env("QUARN_TESTHOST_SSH_HOST") +
      " 'mkdir -p /usr/local/lib/node_modules && tar -C /usr/local/lib/node_modules -xf - --no-same-owner'";
  const bool ready = bench::run_command(copy, std::chrono::minutes(5)).status == 0 && bench::testhost_root_script(R"SH(set -e
ln -sf ../lib/node_modules/pm2/bin/pm2 /usr/local/bin/pm2
mkdir -p /srv/bench; echo 'setInterval(() => {}, 1000);' > /srv/bench/idle.js
pm2 delete all >/dev/null 2>&1 || true
for n in a b c; do pm2 start /srv/bench/idle.js --name idle-$n >/dev/null; done
pm2 start /srv/bench/idle.js --name web -i 3 >/dev/null
)SH");
  if (!ready) return state.SkipWithError("could not start the apps on the test host");
  run_on_testhost(state, "pm2-list", "pm2_list", {{"id", "testhost"}, {"owner", "root"}}, "apps");
  bench::testhost_root_script("pm2 kill >/dev/null 2>&1 || true");
}
BENCHMARK(BM_Pm2ListTesthostSixApps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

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

QUARN_BENCH_MAIN();
