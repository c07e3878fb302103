// The database servers on the isolated test host (scripts/run-bench boots one and exports its
// QUARN_TESTHOST_* values): `db_detect` as the page calls it, and `db_load` of MariaDB with 200
// databases and 200 accounts more than the host boots with, each account granted one database, so
// that both runs of the listing (databases with accounts, then every account's grants) are full.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/loopback_server.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"

namespace {

using namespace quarn;

constexpr int extra = 200;

store::Server testhost_root() {
  store::Server s;
  s.id = "testhost";
  s.name = "testhost";
  s.host = bench::env("QUARN_TESTHOST_SSH_HOST");
  s.port = static_cast<uint16_t>(std::stoi(bench::env("QUARN_TESTHOST_SSH_PORT")));
  s.username = "root";
  s.auth_method = store::AuthMethod::PrivateKey;
  s.key_path = bench::env("QUARN_TESTHOST_KEY");
  return s;
}

// Adds the databases and accounts once per host (a second run finds them there).
bool add_databases() {
  const std::string script =
      "for i in $(seq 1 " + std::to_string(extra) +
      "); do echo \"CREATE DATABASE IF NOT EXISTS bench_db_$i; CREATE USER IF NOT EXISTS "
      "'bench_user_$i'@'localhost' IDENTIFIED BY 'x'; GRANT SELECT ON bench_db_$i.* TO "
      "'bench_user_$i'@'localhost';\"; done | mariadb --protocol=socket -u root";
  const std::string command =
      "ssh -q -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile='" +
      bench::env("QUARN_TESTHOST_KNOWN_HOSTS") + "' -i '" + bench::env("QUARN_TESTHOST_KEY") +
      "' root@" + bench::env("QUARN_TESTHOST_SSH_HOST") + " sh -s";
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) return false;
  std::fputs(script.c_str(), pipe);
  return pclose(pipe) == 0;
}

void run_command(benchmark::State& state, const char* command, const nlohmann::json& args) {
  if (bench::env("QUARN_TESTHOST_SSH_HOST").empty())
    return state.SkipWithError("no test host (run through scripts/run-bench)");
  if (!add_databases()) return state.SkipWithError("could not add the databases on the test host");
  char folder[] = "/tmp/quarn-databases-bench-XXXXXX";
  if (!mkdtemp(folder)) return state.SkipWithError("no temporary folder");
  setenv("QUARN_DATA_DIR", folder, 1);
  std::filesystem::copy_file(bench::env("QUARN_TESTHOST_KNOWN_HOSTS"),
                             std::filesystem::path(folder) / "known_hosts");
  test::Harness harness(folder, {}, {testhost_root()});
  harness.services.app_state->sessions =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 30);
  struct CloseSessions {
    test::Harness& harness;
    ~CloseSessions() {
      runtime::block_on(ssh::session_manager_close_all(*harness.services.app_state->sessions));
    }
  } close_sessions{harness};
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

BENCHMARK_MAIN();
