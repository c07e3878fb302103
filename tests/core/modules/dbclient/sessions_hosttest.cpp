// Console sessions on the real clients of the test host (MariaDB 10.11, PostgreSQL 15, sqlite3
// 3.40): what carries over between runs, transaction tracking, replacement, a client killed on the
// server, start failures, a tab ended while its client starts, and two tabs that do not wait for
// each other.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/modules/dbclient/live/session.hpp"
#include "tests/core/modules/dbclient/dbclient_host.hpp"

namespace quarn::dbclient {
namespace {

using namespace std::chrono_literals;
using test_host::on_host;
using S = std::optional<std::string>;

struct Report {
  std::string tab;
  bool had_transaction;
  std::string reason;
};

struct Sessions {
  SessionTable table;
  std::mutex mutex;
  std::vector<Report> reports;

  SessionEndReport reporter() {
    return [this](const std::string& tab, bool had, const std::string& reason) {
      std::lock_guard lock(mutex);
      reports.push_back({tab, had, reason});
    };
  }
  std::vector<Report> of(const std::string& tab) {
    std::lock_guard lock(mutex);
    std::vector<Report> found;
    for (const auto& r : reports)
      if (r.tab == tab) found.push_back(r);
    return found;
  }
  RunReply run(const DbTarget& target, const std::string& tab, const std::string& sql, const std::string& database = "qn") {
    auto reply = runtime::block_on(live_session_run(table, target, reporter(), tab, sql, database));
    EXPECT_TRUE(reply) << sql << ": " << (reply ? "" : reply.error());
    return reply ? *reply : RunReply{};
  }
  std::future<std::expected<RunReply, std::string>> start(const DbTarget& target, const std::string& tab,
                                                         const std::string& sql) {
    return runtime::spawn_future(live_session_run(table, target, reporter(), tab, sql, "qn"));
  }
  bool has_entry(const std::string& tab) {
    std::lock_guard lock(table.mutex);
    return table.entries.contains(tab);
  }
};

// sqlite has no sleep, and work of a fixed size takes as long as the machine's load makes it: its
// slow statement waits instead to open a named pipe, and lasts until the test writes to it.
constexpr const char* kSqliteGate = "/srv/slow-statement.fifo";

const char* sleep_sql(DbEngine engine, int seconds) {
  static std::string text;
  switch (engine) {
    case DbEngine::mysql: text = "SELECT SLEEP(" + std::to_string(seconds) + ")"; break;
    case DbEngine::postgres: text = "SELECT pg_sleep(" + std::to_string(seconds) + ")"; break;
    default:
      on_host(std::string("rm -f ") + kSqliteGate + " && mkfifo " + kSqliteGate);
      text = std::string("SELECT length(readfile('") + kSqliteGate + "'))";
  }
  return text.c_str();
}

// Ends sqlite's slow statement, whose client is still there: the write finds the reader at once.
void open_the_sqlite_gate() {
  on_host(std::string("timeout 10 sh -c 'echo go > ") + kSqliteGate + "' || true");
}

const char* client_name(DbEngine engine) {
  return engine == DbEngine::mysql ? "mariadb" : engine == DbEngine::postgres ? "psql" : "sqlite3";
}

// The client's process on the host, by the login that started it; killed by its id.
bool kill_client(DbEngine engine) {
  const std::string pid = test::trimmed(on_host(std::string("pgrep -n -x ") + client_name(engine)));
  return !pid.empty() && on_host("kill -KILL " + pid + " && echo killed") == "killed\n";
}

bool client_running(DbEngine engine) { return !on_host(std::string("pgrep -x ") + client_name(engine)).empty(); }

void carries_over_and_tracks_transactions(Sessions& s, DbEngine engine, const DbTarget& t) {
  const std::string tab = std::string("carry-") + std::string(db_engine_text(engine));
  auto created = s.run(t, tab, "CREATE TEMPORARY TABLE tmp (a int); INSERT INTO tmp VALUES (1), (2)");
  EXPECT_EQ(created.result.error, std::nullopt);
  EXPECT_EQ(created.result.affected, 2);
  EXPECT_TRUE(created.session_open);
  EXPECT_EQ(created.session_database, "qn");
  EXPECT_TRUE(created.touches_schema);
  auto seen = s.run(t, tab, "SELECT count(*) AS n FROM tmp");
  ASSERT_EQ(seen.result.sets.size(), 1u);
  EXPECT_EQ(seen.result.sets[0].rows, (std::vector<Row>{{S("2")}}));
  EXPECT_FALSE(seen.touches_schema);

  EXPECT_EQ(s.run(t, tab, "CREATE TABLE kept (a int)").result.error, std::nullopt);
  EXPECT_TRUE(s.run(t, tab, "BEGIN").in_transaction);
  auto inserted = s.run(t, tab, "INSERT INTO kept VALUES (7)");
  EXPECT_TRUE(inserted.in_transaction);
  EXPECT_EQ(inserted.result.affected, 1);
  EXPECT_FALSE(s.run(t, tab, "COMMIT").in_transaction);
  EXPECT_TRUE(s.run(t, tab, "BEGIN; INSERT INTO kept VALUES (8)").in_transaction);
  // MariaDB commits on CREATE TABLE; the others keep the transaction open.
  EXPECT_EQ(s.run(t, tab, "CREATE TABLE other (a int)").in_transaction, engine != DbEngine::mysql);
  s.run(t, tab, "ROLLBACK");

  auto failing = s.run(t, tab, "SELECT 1 AS a; SELECT * FROM nope; SELECT 3");
  ASSERT_EQ(failing.result.sets.size(), 1u);
  ASSERT_TRUE(failing.result.error);
  EXPECT_TRUE(failing.result.error->ends_with("\n\nThe 1 statement after it did not run.")) << *failing.result.error;
  EXPECT_NE(failing.result.error->find("nope"), std::string::npos);
  EXPECT_TRUE(failing.session_open);
  auto empty = s.run(t, tab, "-- nothing to run");
  EXPECT_TRUE(empty.result.sets.empty());
  EXPECT_EQ(empty.result.error, std::nullopt);
  if (engine == DbEngine::mysql) {
    // Every SELECT of a session stops at 1001 rows.
    EXPECT_EQ(s.run(t, tab, "SELECT seq FROM seq_1_to_3000").result.sets.at(0).rows.size(), 1001u);
  }
  if (engine == DbEngine::postgres) {
    // Another database without a transaction: a new client there; with one: the old stays.
    auto moved = s.run(t, tab, "SELECT current_database() AS d", "postgres");
    EXPECT_EQ(moved.session_database, "postgres");
    EXPECT_EQ(moved.result.sets.at(0).rows, (std::vector<Row>{{S("postgres")}}));
    EXPECT_TRUE(s.run(t, tab, "BEGIN", "postgres").in_transaction);
    auto stayed = s.run(t, tab, "SELECT current_database() AS d", "qn");
    EXPECT_EQ(stayed.session_database, "postgres");
    EXPECT_TRUE(stayed.in_transaction);
  }
  if (engine == DbEngine::sqlite) {
    auto same = s.run(t, tab, "SELECT count(*) FROM tmp", "other");
    EXPECT_EQ(same.result.sets.at(0).rows, (std::vector<Row>{{S("2")}}));
  }
  runtime::block_on(end_tab_session(s.table, tab));
  EXPECT_FALSE(s.has_entry(tab));
  // One report, from the exec's end notice, with no transaction and no reason.
  EXPECT_TRUE(test::wait_until([&] { return !s.of(tab).empty(); }));
}

void a_client_killed_during_a_run(Sessions& s, DbEngine engine, const DbTarget& t) {
  const std::string tab = std::string("killed-") + std::string(db_engine_text(engine));
  EXPECT_TRUE(s.run(t, tab, "BEGIN").in_transaction);
  auto running = s.start(t, tab, sleep_sql(engine, 20));
  ASSERT_TRUE(test::wait_until([&] { return client_running(engine); }));
  ASSERT_TRUE(kill_client(engine));
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto reply = running.get();
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->result.error);
  EXPECT_TRUE(reply->result.error->starts_with("The session ended"));
  EXPECT_TRUE(reply->result.error->ends_with("The server rolled back any open transaction."));
  EXPECT_FALSE(reply->session_open);
  EXPECT_FALSE(reply->in_transaction);
  EXPECT_FALSE(s.has_entry(tab));
  ASSERT_TRUE(test::wait_until([&] { return s.of(tab).size() == 2; }));
  int with_transaction = 0;
  for (const auto& r : s.of(tab)) with_transaction += r.had_transaction;
  EXPECT_EQ(with_transaction, 1);
  // The next run starts a new client.
  EXPECT_TRUE(s.run(t, tab, "SELECT 1").session_open);
  runtime::block_on(end_tab_session(s.table, tab));
}

void two_tabs_do_not_wait_for_each_other(Sessions& s, DbEngine engine, const DbTarget& t) {
  const std::string slow = std::string("slow-") + std::string(db_engine_text(engine));
  const std::string quick = std::string("quick-") + std::string(db_engine_text(engine));
  EXPECT_TRUE(s.run(t, slow, "SELECT 1").session_open);
  auto long_run = s.start(t, slow, sleep_sql(engine, 20));
  ASSERT_TRUE(test::wait_until([&] { return client_running(engine); }));
  auto other = s.run(t, quick, "SELECT 1 AS one");
  EXPECT_EQ(other.result.sets.at(0).rows, (std::vector<Row>{{S("1")}}));
  EXPECT_EQ(long_run.wait_for(0s), std::future_status::timeout);
  // Ending the slow tab answers its run at once, before the statement would end.
  runtime::block_on(end_tab_session(s.table, slow));
  ASSERT_EQ(long_run.wait_for(30s), std::future_status::ready);
  auto ended = long_run.get();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->result.error && ended->result.error->starts_with("The session ended"));
  EXPECT_FALSE(ended->session_open);
  runtime::block_on(end_tab_session(s.table, quick));
  // The ended tab's statement runs on, on the server, until its client writes its answer.
  if (engine == DbEngine::sqlite) open_the_sqlite_gate();
}

TEST(DbcSessionsHost, OnEachSqlEngine) {
  test_host::prepare_databases();
  test_host::Logins logins;
  auto root = logins.connect("root");
  // Outlives the test: the end notices of the last closed clients may still come in at exit.
  Sessions& s = *new Sessions;
  for (auto engine : {DbEngine::mysql, DbEngine::postgres, DbEngine::sqlite}) {
    SCOPED_TRACE(std::string(db_engine_text(engine)));
    const auto t = test_host::target(engine, root);
    carries_over_and_tracks_transactions(s, engine, t);
    a_client_killed_during_a_run(s, engine, t);
    two_tabs_do_not_wait_for_each_other(s, engine, t);
  }
  {
    SCOPED_TRACE("start failures");
    auto wrong = test_host::target(DbEngine::postgres, root);
    wrong.password = "wrong";
    auto refused = runtime::block_on(live_session_run(s.table, wrong, s.reporter(), "wrong", "SELECT 1", "qn"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not start a session: ")) << refused.error();
    EXPECT_NE(refused.error().find("password authentication failed for user \"qnu\""), std::string::npos)
        << refused.error();
    EXPECT_FALSE(s.has_entry("wrong"));
    auto redis = runtime::block_on(
        live_session_run(s.table, test_host::target(DbEngine::redis, root), s.reporter(), "r", "PING", ""));
    EXPECT_EQ(redis.error(), "Could not start a session: Sessions are not available for Redis.");
    EXPECT_FALSE(s.has_entry("r"));
    auto missing = test_host::target(DbEngine::sqlite, root);
    missing.connection.file_path = "/srv/none.db";
    EXPECT_EQ(runtime::block_on(live_session_run(s.table, missing, s.reporter(), "m", "SELECT 1", "")).error(),
              "Could not start a session: No such database file: /srv/none.db");
  }
  {
    SCOPED_TRACE("a tab ended while its client starts");
    // A sqlite3 that takes 2 s to start, found before the real one on the search path, on a file
    // of its own (an earlier tab's statement may still run in another sqlite3).
    ASSERT_EQ(on_host("printf '#!/bin/sh\\nsleep 2\\nexec /usr/bin/sqlite3 \"$@\"\\n' > /usr/local/bin/sqlite3 && "
                      "chmod 755 /usr/local/bin/sqlite3 && /usr/bin/sqlite3 /srv/starting.db 'CREATE TABLE a(x)' && "
                      "echo made"),
              "made\n");
    auto ours = [] { return !on_host("pgrep -f '[/]srv/starting.db' || true").empty(); };
    auto t = test_host::target(DbEngine::sqlite, root);
    t.connection.file_path = "/srv/starting.db";
    auto starting = s.start(t, "starting", "SELECT 1");
    ASSERT_TRUE(test::wait_until(ours));
    EXPECT_TRUE(s.has_entry("starting"));
    runtime::block_on(end_tab_session(s.table, "starting"));
    EXPECT_FALSE(s.has_entry("starting"));
    ASSERT_EQ(starting.wait_for(30s), std::future_status::ready);
    auto reply = starting.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->result.error, "The session ended. The server rolled back any open transaction.");
    EXPECT_FALSE(reply->session_open);
    EXPECT_FALSE(s.has_entry("starting"));
    // The client that came up for the ended tab is closed at once, not kept.
    EXPECT_TRUE(test::wait_until([&] { return !ours(); }, 10s));
    on_host("rm -f /usr/local/bin/sqlite3");
  }
  {
    SCOPED_TRACE("deleting a connection ends its sessions only");
    auto a = test_host::target(DbEngine::postgres, root);
    auto b = test_host::target(DbEngine::postgres, root);
    s.run(a, "a1", "SELECT 1");
    s.run(a, "a2", "SELECT 1");
    s.run(b, "b1", "SELECT 1");
    runtime::block_on(end_connection_sessions(s.table, a.connection.id));
    EXPECT_FALSE(s.has_entry("a1"));
    EXPECT_FALSE(s.has_entry("a2"));
    EXPECT_TRUE(s.has_entry("b1"));
    EXPECT_TRUE(s.run(b, "b1", "SELECT 2").session_open);
    runtime::block_on(end_tab_session(s.table, "b1"));
  }
  EXPECT_TRUE(test::wait_until([] { return !client_running(DbEngine::mysql) && !client_running(DbEngine::postgres) &&
                                           !client_running(DbEngine::sqlite); },
                              90s));
}

}  // namespace
}  // namespace quarn::dbclient
