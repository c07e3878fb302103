// The database servers on the isolated test host (scripts/run-bench boots one and exports its
// QUARN_TESTHOST_* values): `db_detect` as the page calls it, and `db_load` of MariaDB with 200
// databases and 200 accounts more than the host boots with, each account granted one database, so
// that both runs of the listing (databases with accounts, then every account's grants) are full.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/testhost.hpp"

namespace {

using namespace quarn;

constexpr int extra = 200;

// Adds the databases and accounts once per host (a second run finds them there).
bool add_databases() {
  return bench::testhost_root_script(
      "for i in $(seq 1 " + std::to_string(extra) +
      "); do echo \"CREATE DATABASE IF NOT EXISTS bench_db_$i; CREATE USER IF NOT EXISTS "
      "'bench_user_$i'@'localhost' IDENTIFIED BY 'x'; GRANT SELECT ON bench_db_$i.* TO "
      "'bench_user_$i'@'localhost';\"; done | mariadb --protocol=socket -u root");
}

void run_command(benchmark::State& state, const char* command, const nlohmann::json& args) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  if (!add_databases()) return state.SkipWithError("could not add the databases on the test host");
  auto app = bench::TesthostApp::open("databases");
  if (!app) return state.SkipWithError("no temporary folder, or the test host's keys could not be trusted");
  test::Harness& harness = app->harness;
  std::uint64_t id = 0;
  std::string failure = std::string(command) + " did not answer";
  auto call = [&]() -> bool {
    harness.dispatch(++id, command, args);
    auto reply = harness.front_end.wait_reply(id, std::chrono::seconds(300));
    if (!reply) return false;
    if (!reply->ok) {
      failure = std::string(command) + " failed: " + reply->value.dump();
      return false;
    }
    if (reply->value.contains("databases")) {
      state.counters["databases"] = static_cast<double>(reply->value["databases"].size());
      state.counters["accounts"] = static_cast<double>(reply->value["users"].size());
    }
    return true;
  };
  // The first call also pays the connection, the privilege probe and (db_load) the detection.
  const auto cold = std::chrono::steady_clock::now();
  if (!call()) return state.SkipWithError(failure.c_str());
  state.counters["first_call_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold).count();
  for (auto _ : state)
    if (!call()) return state.SkipWithError(failure.c_str());
}

void BM_DbDetect(benchmark::State& state) { run_command(state, "db_detect", {{"id", "testhost"}}); }
BENCHMARK(BM_DbDetect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DbLoadMariadb200(benchmark::State& state) {
  run_command(state, "db_load", {{"id", "testhost"}, {"engine", "mariadb"}});
}
BENCHMARK(BM_DbLoadMariadb200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

QUARN_BENCH_MAIN();
