// The SSH layer against OpenSSH on the loopback test sshd (scripts/run-bench starts it and
// exports its QUARN_TEST_* addresses):
//   exec round trip of `true` on a pooled session   vs  `ssh -S` on a ControlMaster connection
//   100 concurrent `sleep 0.2` on one session        (wall time; six run at a time per session)
//   connect and sign in                               vs  a plain `ssh ... true`
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/session_manager.hpp"

namespace {

using namespace quarn;
using namespace std::chrono_literals;

store::Server bench_server() {
  return bench::loopback_key_server("bench");
}

ssh::SessionManager& pool() {
  static ssh::SessionManager manager(std::make_shared<secrets::MemoryStore>(), 10);
  return manager;
}

std::string ssh_base() {
  return "ssh -q -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
         "-o UserKnownHostsFile=/dev/null -i " +
         bench::env("QUARN_TEST_KEY") + " -p " + bench::env("QUARN_TEST_SSH_PORT") + " " +
         bench::env("QUARN_TEST_KEY_USER") + "@" + bench::env("QUARN_TEST_SSH_HOST");
}

void BM_PooledExecTrue(benchmark::State& state) {
  auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool(), bench_server()));
  if (!session) return state.SkipWithError(session.error().message.c_str());
  for (auto _ : state) {
    auto out =
        runtime::block_on(ssh::ssh_exec_collect(**session, "true", std::nullopt, 20s, false));
    if (out.exit_code != 0) state.SkipWithError(out.stderr_text.c_str());
  }
}
BENCHMARK(BM_PooledExecTrue)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_OpenSshControlMasterTrue(benchmark::State& state) {
  auto socket = (std::filesystem::temp_directory_path() / "quarn-bench-cm.sock").string();
  std::string master =
      ssh_base() + " -o ControlMaster=yes -o ControlPersist=60 -o ControlPath=" + socket + " -fN";
  if (bench::run_command(master, 30s).status != 0) return state.SkipWithError("control master failed");
  std::string run = ssh_base() + " -S " + socket + " true";
  for (auto _ : state)
    if (bench::run_command(run, 30s).status != 0) return state.SkipWithError("ssh -S failed");
  bench::run_command(ssh_base() + " -S " + socket + " -O exit 2>/dev/null", 30s);
}
BENCHMARK(BM_OpenSshControlMasterTrue)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Pooled100ConcurrentSleeps(benchmark::State& state) {
  auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool(), bench_server()));
  if (!session) return state.SkipWithError(session.error().message.c_str());
  for (auto _ : state) {
    std::vector<std::future<ssh::ExecOutput>> runs;
    for (int i = 0; i < 100; ++i)
      runs.push_back(runtime::spawn_future(
          ssh::ssh_exec_collect(**session, "sleep 0.2", std::nullopt, 60s, false)));
    for (auto& r : runs)
      if (r.get().exit_code != 0) state.SkipWithError("a sleep failed");
  }
}
BENCHMARK(BM_Pooled100ConcurrentSleeps)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ConnectAndSignIn(benchmark::State& state) {
  for (auto _ : state) {
    auto s = runtime::block_on(
        ssh::ssh_connect_and_authenticate(bench_server(), secrets::ServerSecrets{}, 10s));
    if (!s) return state.SkipWithError(s.error().message.c_str());
    state.PauseTiming();
    runtime::block_on(ssh::close_connection(**s));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectAndSignIn)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_OpenSshConnectTrue(benchmark::State& state) {
  std::string run = ssh_base() + " true";
  for (auto _ : state)
    if (bench::run_command(run, 30s).status != 0) return state.SkipWithError("ssh failed");
}
BENCHMARK(BM_OpenSshConnectTrue)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::run_benchmarks(argc, argv);
  // The pooled sessions end while the runtime still runs; left to static destruction, their
  // connections would hand results to a runtime that is already gone.
  runtime::block_on(ssh::session_manager_close_all(pool()));
  return status;
}
