// A 100,000-row PostgreSQL result in a SQL tab, on the isolated test host (scripts/run-bench boots
// one and exports its QUARN_TESTHOST_* values): the SELECT through `dbc_run` over quarn-ipc, with
// that process's peak memory; the same SELECT in the real window under Xvfb until its rows show
// (tests/e2e/dbclient_window_bench.py); and the plain psql command on the server with its output
// discarded, over one SSH session of the same kind. Goal, not a condition: the window shows the
// rows within twice the plain client's time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/ipc_process.hpp"
#include "bench/testhost.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/ssh/exec.hpp"

namespace {

using namespace quarn;
namespace fs = std::filesystem;

constexpr const char* select_100k = "SELECT g, md5(g::text) FROM generate_series(1, 100000) g";

fs::path build_dir() { return bench::IpcProcess::build_dir(); }
fs::path source_dir() { return fs::path(QUARN_FIXTURES_DIR).parent_path().parent_path(); }

// A data folder with the test host's root login and its local PostgreSQL administrator.
std::string write_data_folder() {
  const auto folder = bench::temp_folder("quarn-dbclient-bench");
  if (folder.empty()) return {};
  fs::copy_file(bench::env("QUARN_TESTHOST_KNOWN_HOSTS"), fs::path(folder) / "known_hosts");
  std::ofstream(fs::path(folder) / "servers.json")
      << R"([{"id":"testhost","name":"testhost","host":")" << bench::env("QUARN_TESTHOST_SSH_HOST")
      << R"(","port":)" << bench::env("QUARN_TESTHOST_SSH_PORT")
      << R"(,"username":"root","authMethod":"SSH Private Key","keyPath":")" << bench::env("QUARN_TESTHOST_KEY") << R"("}])";
  std::ofstream(fs::path(folder) / "db-connections.json")
      << R"([{"id":"pg","serverId":"testhost","engine":"postgres","name":"pg","host":"127.0.0.1","port":5432,)"
      << R"("user":"postgres","database":"postgres","filePath":"","localAdmin":true}])";
  return folder;
}

// Removes the folder when the benchmark is done with it, on every way out.
struct RemovedAtEnd {
  std::string folder;
  ~RemovedAtEnd() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

std::string run_args() {
  return std::string(R"({"id":"pg","sql":")") + select_100k + R"(","database":""})";
}

void BM_DbcRunPostgres100kOverIpc(benchmark::State& state) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  const auto data = write_data_folder();
  if (data.empty()) return state.SkipWithError("no temporary folder");
  RemovedAtEnd cleanup{data};
  bench::IpcProcess ipc(data);
  if (!ipc.ok()) return state.SkipWithError("quarn-ipc did not start");
  // The first run also pays the SSH connection.
  int id = 0;
  if (ipc.call(++id, "dbc_run", run_args()).find("\"ok\":") == std::string::npos)
    return state.SkipWithError("dbc_run failed");
  // One run's peak; later runs on other runtime threads leave more of the heap mapped.
  state.counters["backend_peak_first_mib"] = ipc.peak_mib();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto line = ipc.call(++id, "dbc_run", run_args());
    if (line.find("\"error\":null") == std::string::npos) return state.SkipWithError("dbc_run answered an error");
    bytes = line.size();
  }
  state.counters["reply_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["backend_peak_mib"] = ipc.peak_mib();
}
BENCHMARK(BM_DbcRunPostgres100kOverIpc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PsqlOutputDiscarded100k(benchmark::State& state) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  auto app = bench::TesthostApp::open("dbclient");
  if (!app) return state.SkipWithError("no temporary folder, or the test host's keys could not be trusted");
  auto connecting = ssh::session_manager_get_or_connect(*app->harness.services.app_state->sessions, bench::testhost_root());
  auto session = runtime::block_on(std::move(connecting));
  if (!session) return state.SkipWithError("no session to the test host");
  const std::string command = std::string("cd / && runuser -u postgres -- psql -X -q -A -t -d postgres -c '") +
                              select_100k + "' >/dev/null";
  for (auto _ : state) {
    auto run = ssh::ssh_exec_collect(**session, command, std::nullopt, std::chrono::seconds(120), false);
    const auto output = runtime::block_on(std::move(run));
    if (output.exit_code != 0) return state.SkipWithError("psql failed");
  }
}
BENCHMARK(BM_PsqlOutputDiscarded100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The back end's own share without a server: the answer of such a run written as its JSON text.
void BM_QueryResult100kToJsonText(benchmark::State& state) {
  dbclient::QueryResult result;
  result.sets.push_back({{"g", "md5"}, {}});
  for (int g = 1; g <= 100000; ++g)
    result.sets[0].rows.push_back({std::to_string(g), std::string(32, static_cast<char>('a' + g % 6))});
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = result;
    state.ResumeTiming();
    std::string text;
    dbclient::append_query_result_text(text, std::move(copy));
    bytes = text.size();
  }
  state.counters["text_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_QueryResult100kToJsonText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The window test's own timing: from the click on Run to the 1000th row on screen, five runs.
void BM_SqlTab100kInTheWindow(benchmark::State& state) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  const fs::path figures = fs::temp_directory_path() / ("quarn-dbclient-window-" + std::to_string(getpid()));
  const auto root = source_dir();
  const std::string command = "QUARN_BENCH_FIGURES='" + figures.string() + "' '" + (root / "scripts/with-keyring").string() +
                              "' '" + (root / "scripts/with-xvfb").string() + "' 1280x820x24 python3 '" +
                              (root / "tests/e2e/dbclient_window_bench.py").string() + "' '" +
                              (build_dir() / "tests/quarn-e2e-window").string() + "' >/dev/null 2>&1";
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    if (bench::run_command(command, std::chrono::minutes(15)).status != 0)
      return state.SkipWithError("the window run failed");
    std::ifstream in(figures);
    for (double ms; in >> ms; ++runs) total += ms;
    state.SetIterationTime(runs ? total / runs / 1000.0 : 0);
  }
  fs::remove(figures);
  state.counters["runs"] = runs;
  state.counters["mean_shown_ms"] = runs ? total / runs : 0;
}
BENCHMARK(BM_SqlTab100kInTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

QUARN_BENCH_MAIN();
