// The database client's one-shot runner on the isolated test host (scripts/run-bench boots one): a
// 100,000-row, 6-column result on MariaDB, PostgreSQL and SQLite read into a QueryResult through
// `dbclient_backend_run_sql`, then also written as the JSON the page receives or as CSV, against
// the same client command over the same session with its output discarded on the server, and
// with its output only collected here. Counters: the client's output size, the peak memory the
// run added (peak resident size, reset before each run) and its ratio to the client's output.
// Goal, not a condition: at most 1.5 times the plain client's time and 3 times its output.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/testhost.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/csv.hpp"
#include "core/ssh/exec.hpp"

namespace {

using namespace quarn;
using namespace std::chrono_literals;
namespace dbc = dbclient;

const char* const setup = R"(
set -e
echo "CREATE DATABASE IF NOT EXISTS qnbench; USE qnbench; CREATE TABLE IF NOT EXISTS big AS SELECT seq AS id,
  CONCAT('name ', seq) AS a, seq * 7 AS b, REPEAT('x', 20) AS c, seq / 3 AS d, IF(seq % 10 = 0, NULL, 'note') AS e
  FROM seq_1_to_100000;" | mariadb --protocol=socket -u root
cd /
runuser -u postgres -- psql -q -X -d postgres -c "CREATE TABLE IF NOT EXISTS big AS SELECT g AS id, 'name ' || g AS a,
  g * 7 AS b, repeat('x', 20) AS c, g / 3.0 AS d, CASE WHEN g % 10 = 0 THEN NULL ELSE 'note' END AS e
  FROM generate_series(1, 100000) g"
[ -f /srv/bench.db ] || sqlite3 /srv/bench.db "CREATE TABLE big AS WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL
  SELECT g + 1 FROM s WHERE g < 100000) SELECT g AS id, 'name ' || g AS a, g * 7 AS b, 'xxxxxxxxxxxxxxxxxxxx' AS c,
  g / 3.0 AS d, CASE WHEN g % 10 = 0 THEN NULL ELSE 'note' END AS e FROM s"
)";

const std::string query = "SELECT id, a, b, c, d, e FROM big";

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Memory freed by the last run goes back to the system, and the peak resident size starts again
// from the present one.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Bench {
  std::unique_ptr<bench::TesthostApp> app;
  std::shared_ptr<ssh::Session> session;
  std::string failure;
};

// Closed at the end of main, while the runtime still runs.
std::unique_ptr<Bench> bench_host;

Bench& host() {
  if (bench_host) return *bench_host;
  bench_host = std::make_unique<Bench>([] {
    Bench out;
    if (!bench::testhost_booted()) {
      out.failure = "no test host (run through scripts/run-bench)";
      return out;
    }
    if (!bench::testhost_root_script(setup)) {
      out.failure = "could not make the tables on the test host";
      return out;
    }
    out.app = bench::TesthostApp::open("dbclient");
    if (!out.app) {
      out.failure = "no temporary folder, or the test host's keys could not be trusted";
      return out;
    }
    auto connecting = ssh::session_manager_get_or_connect(*out.app->harness.services.app_state->sessions,
                                                          bench::testhost_root());
    auto session = runtime::block_on(std::move(connecting));
    if (!session) out.failure = "could not connect to the test host";
    else out.session = *session;
    return out;
  }());
  return *bench_host;
}

dbc::DbTarget target(dbc::DbEngine engine) {
  dbc::DbTarget t;
  t.connection = dbc::db_connection_preset("testhost", engine, "bench");
  t.connection.local_admin = engine != dbc::DbEngine::sqlite;
  t.connection.database = engine == dbc::DbEngine::mysql ? "qnbench" : "postgres";
  t.connection.file_path = "/srv/bench.db";
  t.session = host().session;
  return t;
}

// The same client, arguments and input as the runner's; `after` " >/dev/null" drops its output on
// the server, else it is collected here and dropped.
ssh::ExecOutput plain_run(const dbc::DbTarget& t, std::string_view after) {
  const auto& c = t.connection;
  switch (c.engine) {
    case dbc::DbEngine::mysql: {
      auto invocation = dbc::mysql_invocation(t, c.database, "--xml", after, true);
      return runtime::block_on(dbc::run_client_invocation(t, invocation, 300s, dbc::mysql_run_input(query, std::nullopt)));
    }
    case dbc::DbEngine::postgres: {
      const auto id = dbc::new_run_id();
      auto invocation = dbc::psql_invocation(t, "psql", dbc::psql_flags(c.database, c.database, id, true), after, "");
      return runtime::block_on(dbc::run_client_invocation(t, invocation, 300s, query + "\n"));
    }
    default: {
      auto invocation = dbc::sqlite_invocation(t, "-batch -bail", after, "");
      return runtime::block_on(
          dbc::run_client_invocation(t, invocation, 300s, dbc::sqlite_run_input({query}, dbc::new_run_id())));
    }
  }
}

enum class Shape { discarded, collected, result, json, csv };

// The client's output size per engine, from its collected run (registered before the others).
std::map<dbc::DbEngine, double> client_output_bytes;

void run(benchmark::State& state, dbc::DbEngine engine, Shape shape) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  if (!host().failure.empty()) return state.SkipWithError(host().failure.c_str());
  const auto t = target(engine);
  double output_bytes = 0, added_kib = 0;
  // The JSON and CSV cases also time their two parts in each run, the result and its text, so
  // that the text's share over the result is read from the same minutes, not from two cases run
  // at different moments of a loaded machine.
  double result_s = 0, text_s = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    if (shape == Shape::discarded || shape == Shape::collected) {
      auto output = plain_run(t, shape == Shape::discarded ? " >/dev/null" : "");
      if (output.exit_code != 0) return state.SkipWithError(output.stderr_text.c_str());
      output_bytes = static_cast<double>(output.stdout_text.size());
    } else {
      const auto started = std::chrono::steady_clock::now();
      auto result = runtime::block_on(dbc::dbclient_backend_run_sql(t, query, t.connection.database, std::nullopt, 300s));
      const auto read = std::chrono::steady_clock::now();
      if (result.error) return state.SkipWithError(result.error->c_str());
      if (result.sets.size() != 1 || result.sets[0].rows.size() != 100000) {
        const std::string got = "not 100,000 rows: " + std::to_string(result.sets.size()) + " sets, " +
                                std::to_string(result.sets.empty() ? 0 : result.sets[0].rows.size()) + " rows";
        return state.SkipWithError(got.c_str());
      }
      if (shape == Shape::json) {
        std::string text;
        dbc::append_query_result_text(text, std::move(result));
        benchmark::DoNotOptimize(text.data());
        output_bytes = static_cast<double>(text.size());
      } else if (shape == Shape::csv) {
        const std::string text = dbc::csv_document(result.sets[0].columns, result.sets[0].rows);
        benchmark::DoNotOptimize(text.data());
        output_bytes = static_cast<double>(text.size());
      }
      result_s += std::chrono::duration<double>(read - started).count();
      text_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count();
    }
    added_kib = static_cast<double>(status_kib("VmHWM:") - before);
  }
  state.counters["added_peak_MB"] = added_kib / 1024;
  if (shape == Shape::collected) {
    client_output_bytes[engine] = output_bytes;
    state.counters["client_output_MB"] = output_bytes / 1e6;
  }
  if (shape == Shape::json || shape == Shape::csv) {
    state.counters["text_MB"] = output_bytes / 1e6;
    const double runs = static_cast<double>(state.iterations());
    state.counters["in_run_result_ms"] = result_s / runs * 1000;
    state.counters["in_run_text_ms"] = text_s / runs * 1000;
    state.counters["in_run_text_over_result_pct"] = result_s > 0 ? text_s / result_s * 100 : 0;
  }
  if (client_output_bytes[engine] > 0)
    state.counters["peak_per_output"] = added_kib * 1024 / client_output_bytes[engine];
}

#define QN_BENCH(name, engine, shape)                                         \
  void name(benchmark::State& state) { run(state, engine, shape); }           \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

QN_BENCH(BM_MariadbPlainClientDiscarded, dbc::DbEngine::mysql, Shape::discarded);
QN_BENCH(BM_MariadbPlainClientCollected, dbc::DbEngine::mysql, Shape::collected);
QN_BENCH(BM_MariadbResult, dbc::DbEngine::mysql, Shape::result);
QN_BENCH(BM_MariadbJson, dbc::DbEngine::mysql, Shape::json);
QN_BENCH(BM_MariadbCsv, dbc::DbEngine::mysql, Shape::csv);
QN_BENCH(BM_PostgresPlainClientDiscarded, dbc::DbEngine::postgres, Shape::discarded);
QN_BENCH(BM_PostgresPlainClientCollected, dbc::DbEngine::postgres, Shape::collected);
QN_BENCH(BM_PostgresResult, dbc::DbEngine::postgres, Shape::result);
QN_BENCH(BM_PostgresJson, dbc::DbEngine::postgres, Shape::json);
QN_BENCH(BM_PostgresCsv, dbc::DbEngine::postgres, Shape::csv);
QN_BENCH(BM_SqlitePlainClientDiscarded, dbc::DbEngine::sqlite, Shape::discarded);
QN_BENCH(BM_SqlitePlainClientCollected, dbc::DbEngine::sqlite, Shape::collected);
QN_BENCH(BM_SqliteResult, dbc::DbEngine::sqlite, Shape::result);
QN_BENCH(BM_SqliteJson, dbc::DbEngine::sqlite, Shape::json);
QN_BENCH(BM_SqliteCsv, dbc::DbEngine::sqlite, Shape::csv);

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::run_benchmarks(argc, argv);
  if (bench_host) bench_host->session.reset();
  bench_host.reset();
  return status;
}
