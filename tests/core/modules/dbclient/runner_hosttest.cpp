// One-shot SQL runs through the real clients of the isolated test host (MariaDB 10.11,
// PostgreSQL 15, sqlite3 3.40): values that need decoding, affected rows, failing statements,
// limits, notices, triggers, time-outs, passwords that need quoting, local administrator runs, a
// missing client, and the password kept off command lines and out of other processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/backend/transfer.hpp"
#include "core/modules/dbclient/backend/users.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "tests/core/modules/dbclient/dbclient_host.hpp"

namespace quarn::dbclient {
namespace {

using namespace std::chrono_literals;
using S = std::optional<std::string>;

using test_host::on_host;
using test_host::password;

// Filled in by the test body before the first case runs. The locale case at the end points root at
// a new login, and target() follows because it reads root at each call.
std::shared_ptr<ssh::Session> root, nopw;

DbTarget target(DbEngine engine, std::shared_ptr<ssh::Session> session = nullptr) {
  return test_host::target(engine, session ? session : root);
}

// Blocks the calling thread until the run has ended, so a check that must look at the host
// meanwhile has to start it on another thread. Without a limit the rows are not capped.
QueryResult run(const DbTarget& t, const std::string& sql, std::optional<std::uint32_t> limit = std::nullopt,
                std::chrono::seconds time = 60s) {
  return runtime::block_on(dbclient_backend_run_sql(t, sql, std::string("qn"), limit, time));
}

// Leaves t3 behind in each database, so t3 has to be dropped before this function can run a second
// time.
void the_runner_table_on_each_sql_engine() {
  for (auto engine : {DbEngine::mysql, DbEngine::postgres, DbEngine::sqlite}) {
    SCOPED_TRACE(std::string(db_engine_text(engine)));
    const auto t = target(engine);
    // One row of values that are easily confused once they are text: NULL beside the empty text, a
    // bare markup character, and a text that already looks escaped. Unescaping twice would turn
    // the &lt; cell into <, the same as the cell before it.
    auto values = run(t, "SELECT NULL AS n, '' AS e, '<' AS lt, '&lt;' AS amp, " +
                             quote_sql_literal(engine, "a\nb") + " AS lf");
    ASSERT_EQ(values.error, std::nullopt);
    ASSERT_EQ(values.sets.size(), 1u);
    EXPECT_EQ(values.sets[0].columns, (std::vector<std::string>{"n", "e", "lt", "amp", "lf"}));
    EXPECT_EQ(values.sets[0].rows, (std::vector<Row>{{std::nullopt, S(""), S("<"), S("&lt;"), S("a\nb")}}));
    // A run that only selects has no count at all, which is different from a count of 0.
    EXPECT_EQ(values.affected, std::nullopt);
    EXPECT_GT(values.duration, 0);

    auto created = run(t, "CREATE TABLE t3 (id int primary key, v text)");
    EXPECT_EQ(created.error, std::nullopt);
    auto inserted = run(t, "INSERT INTO t3 VALUES (1,'a'),(2,'b'),(3,'c')");
    EXPECT_EQ(inserted.error, std::nullopt);
    EXPECT_EQ(inserted.affected, 3);
    if (engine == DbEngine::postgres) {
      // The command tag itself stays in the messages; its last number is the row count, the same 3
      // as in affected.
      EXPECT_EQ(inserted.messages, std::vector<std::string>{"INSERT 0 3"});
    }

    // The set of the first statement has to survive the failure of the second, while the count is
    // dropped because the run did not get to its end.
    auto failing = run(t, "SELECT 1 AS a; SELECT * FROM nope");
    ASSERT_EQ(failing.sets.size(), 1u);
    EXPECT_EQ(failing.sets[0].rows, (std::vector<Row>{{S("1")}}));
    ASSERT_TRUE(failing.error);
    EXPECT_NE(failing.error->find("nope"), std::string::npos) << *failing.error;
    EXPECT_EQ(failing.affected, std::nullopt);

    // The comment has no line end of its own. Whatever the runner adds after the SQL must start on
    // a new line, or the comment would swallow it, the closing semicolon included.
    auto commented = run(t, "SELECT 2 AS b -- trailing comment");
    EXPECT_EQ(commented.error, std::nullopt);
    ASSERT_EQ(commented.sets.size(), 1u);
    EXPECT_EQ(commented.sets[0].rows, (std::vector<Row>{{S("2")}}));
  }
}

void engine_specific_runs() {
  // seq_1_to_2000 is a virtual table of MariaDB's sequence engine, so no data has to be made. With
  // the limit 1001 of its 2000 rows come back, without it all of them.
  auto limited = run(target(DbEngine::mysql), "SELECT seq FROM seq_1_to_2000", 1001);
  ASSERT_EQ(limited.error, std::nullopt);
  EXPECT_EQ(limited.sets.at(0).rows.size(), 1001u);
  EXPECT_EQ(run(target(DbEngine::mysql), "SELECT seq FROM seq_1_to_2000").sets.at(0).rows.size(), 2000u);

  // The tag comes first although the server raises the notice while the block still runs: psql
  // writes tags to stdout and notices to stderr, and the messages list stdout's part before
  // stderr's.
  auto notice = run(target(DbEngine::postgres), "DO $$ BEGIN RAISE NOTICE 'hello'; END $$");
  EXPECT_EQ(notice.error, std::nullopt);
  EXPECT_EQ(notice.messages, (std::vector<std::string>{"DO", "NOTICE:  hello"}));

  const auto lite = target(DbEngine::sqlite);
  EXPECT_EQ(run(lite, "CREATE TABLE log(x); CREATE TABLE src(a)").error, std::nullopt);
  // The trigger's body holds a semicolon before END, so cutting the text at each semicolon would
  // break the statement in two. The 7 found in log below shows that the trigger was created whole
  // and fired.
  auto trigger = run(lite, "CREATE TRIGGER tr AFTER INSERT ON src BEGIN INSERT INTO log VALUES (new.a); END; "
                           "INSERT INTO src VALUES (7)");
  EXPECT_EQ(trigger.error, std::nullopt);
  EXPECT_EQ(run(lite, "SELECT x FROM log").sets.at(0).rows, (std::vector<Row>{{S("7")}}));
  // An UPDATE that matches no row reports 0, not a missing count. The INSERT of the run before
  // does not show up here, as total_changes() counts from the opening of the connection and each
  // run has its own.
  auto unchanged = run(lite, "UPDATE src SET a = 1 WHERE a = 99");
  EXPECT_EQ(unchanged.affected, 0);
  EXPECT_TRUE(unchanged.sets.empty());

  for (auto [engine, sleep] : {std::pair{DbEngine::mysql, "SELECT SLEEP(8)"}, std::pair{DbEngine::postgres, "SELECT pg_sleep(8)"}}) {
    auto timed = run(target(engine), sleep, std::nullopt, 2s);
    EXPECT_EQ(timed.error, "Timed out after 2s");
  }
  EXPECT_EQ(run(target(DbEngine::redis), "PING").error, "Not a SQL engine.");
}

void passwords_local_admin_and_missing_clients() {
  auto wrong = target(DbEngine::postgres);
  wrong.password = "wrong";
  auto refused = run(wrong, "SELECT 1");
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->find("password authentication failed"), std::string::npos) << *refused.error;
  // The text after the line break is a statement, so a password passed on line by line could run
  // as SQL. The expected error is the runner's own sentence, not one from the client.
  auto spill = target(DbEngine::mysql);
  spill.password = "a\nSELECT 1";
  EXPECT_EQ(run(spill, "SELECT 1").error, "The password cannot hold a line break or a NUL character.");

  // Local administrators: root over sudo, no password.
  for (auto engine : {DbEngine::mysql, DbEngine::postgres}) {
    auto admin = target(engine, nopw);
    admin.connection.local_admin = true;
    // With the password emptied, the run can only succeed through the local administrator's way
    // in. The account name asked for next shows which user the server saw.
    admin.password.clear();
    auto who = run(admin, engine == DbEngine::mysql ? "SELECT CURRENT_USER() AS u" : "SELECT current_user AS u");
    ASSERT_EQ(who.error, std::nullopt) << db_engine_text(engine);
    EXPECT_EQ(who.sets.at(0).rows.at(0).at(0), S(engine == DbEngine::mysql ? "root@localhost" : "postgres"));
  }
  // sqlite3 would take a name that starts with a dash for an option, so a path that is not
  // absolute is refused.
  auto relative = target(DbEngine::sqlite);
  relative.connection.file_path = "-rf.db";
  EXPECT_EQ(run(relative, "SELECT 1").error, "Enter the absolute path of the database file on the server.");
  // sqlite3 creates a database file that does not exist, so without a check beforehand a mistyped
  // path would give an empty database instead of an error.
  auto missing_file = target(DbEngine::sqlite);
  missing_file.connection.file_path = "/srv/none.db";
  EXPECT_EQ(run(missing_file, "SELECT 1").error, "No such database file: /srv/none.db");

  // Each client missing from the search path: status 127 and its sentence.
  on_host("mkdir -p /tmp/empty-path");
  struct Case {
    CliInvocation invocation;
    std::string sentence;
  } cases[] = {
      {mysql_invocation(target(DbEngine::mysql), std::nullopt, "--xml", "", true),
       "The mysql / mariadb client is not installed on this server."},
      {psql_invocation(target(DbEngine::postgres), "psql", "-X", "", ""), "psql is not installed on this server."},
      {psql_invocation(target(DbEngine::postgres), "pg_dump", "", "", ""), "pg_dump is not installed on this server."},
      {sqlite_invocation(target(DbEngine::sqlite), "-batch", "", ""), "sqlite3 is not installed on this server."},
      {dump_invocation(target(DbEngine::mysql), "qn", "/tmp/empty-path/dump.sql"),
       "mysqldump / mariadb-dump is not installed on this server."},
  };
  for (auto& c : cases) {
    // The semicolon makes this an assignment for the whole shell command, so each later lookup of
    // a program searches only the empty directory.
    c.invocation.command = "PATH=/tmp/empty-path; " + c.invocation.command;
    auto output = runtime::block_on(run_client_invocation(target(DbEngine::mysql), c.invocation, 20s, "SELECT 1;\n"));
    EXPECT_EQ(output.exit_code, 127) << c.sentence;
    // Compared whole: a "not found" line from the shell next to the sentence would fail here.
    EXPECT_EQ(output.stderr_text, c.sentence + "\n");
  }
}

void the_password_stays_off_command_lines_and_out_of_other_processes() {
  // The client of the run cut off by its time limit above sleeps on to the end of its statement.
  ASSERT_TRUE(test::wait_until([] { return on_host("pgrep -x mariadb || true").empty(); }));
  // The eight seconds of this statement are the time in which the process checks below must find
  // the client alive. If an assertion returns early, the future's destructor still waits for the
  // run.
  auto running = std::async(std::launch::async, [] { return run(target(DbEngine::mysql), "SELECT SLEEP(8) AS s"); });
  std::string seen;
  for (int i = 0; i < 100 && seen.find("SLEEP") == std::string::npos; ++i)
    seen = on_host("pgrep -x mariadb >/dev/null && echo SLEEP");
  ASSERT_NE(seen.find("SLEEP"), std::string::npos);
  // Taken before the search through the environments, because the text of that command contains
  // the password itself.
  const auto args = on_host("ps -eo args");
  EXPECT_EQ(args.find(password), std::string::npos);
  EXPECT_EQ(args.find("p'w"), std::string::npos);
  // Only the client holds it, as MYSQL_PWD.
  const auto holders = on_host("for f in /proc/[0-9]*/environ; do grep -qF -- " +
                               ssh::shell_single_quote("MYSQL_PWD=" + password) +
                               " \"$f\" 2>/dev/null && cat \"${f%/environ}/comm\"; done");
  EXPECT_EQ(holders, "mariadb\n") << on_host("ps -eo pid,comm,args | grep -i [m]aria");
  // Waits for the client to end, so the search of /tmp below finds what a finished run leaves
  // behind.
  EXPECT_EQ(running.get().error, std::nullopt);
  EXPECT_EQ(on_host("grep -rlF -- " + ssh::shell_single_quote(password) + " /tmp 2>/dev/null; true"), "");
}

// Goes through the life of one account: create, grant, log in, change the password, revoke, drop.
// Not every database made here is removed, so a second call on the same host would fail at CREATE
// DATABASE.
void account_statements_on_maria_db_and_postgres() {
  for (auto engine : {DbEngine::mysql, DbEngine::postgres}) {
    SCOPED_TRACE(std::string(db_engine_text(engine)));
    auto admin = target(engine, nopw);
    admin.connection.local_admin = true;
    const bool my = engine == DbEngine::mysql;
    ASSERT_EQ(run(admin, "CREATE DATABASE shop_1").error, std::nullopt);
    // In a MariaDB grant an underscore in the database name stands for any one character, so an
    // unescaped grant on shop_1 would cover shopX1 too.
    ASSERT_EQ(run(admin, "CREATE DATABASE shopX1").error, std::nullopt);
    UserAction create;
    create.kind = UserAction::Kind::create;
    create.name = "shopper";
    create.host = "%";
    create.password = "first 'pw' $";
    ASSERT_EQ(run(admin, user_action_sql(engine, create)).error, std::nullopt);
    // MariaDB accounts are a name and a host together; PostgreSQL roles have no host.
    const DbUser user{"shopper", my ? std::optional<std::string>("%") : std::nullopt, ""};
    UserAction grant;
    grant.kind = UserAction::Kind::grant;
    grant.user = user;
    grant.database = "shop_1";
    ASSERT_EQ(run(admin, user_action_sql(engine, grant)).error, std::nullopt);
    auto as_user = target(engine);
    as_user.connection.user = "shopper";
    as_user.connection.database = "shop_1";
    as_user.password = create.password;
    auto in = [&](const std::string& db) {
      // PostgreSQL 15 no longer lets every user create tables in the public schema, and a grant on
      // the database does not change that. Creating a schema needs just the right on the database.
      return runtime::block_on(dbclient_backend_run_sql(as_user, my ? "CREATE TABLE t (a int)" : "CREATE SCHEMA s",
                                                        db, std::nullopt, 30s));
    };
    EXPECT_EQ(in("shop_1").error, std::nullopt);
    if (my) {
      EXPECT_TRUE(in("shopX1").error);  // the grant did not open the look-alike
    }
    UserAction change = create;
    change.kind = UserAction::Kind::password;
    change.user = user;
    // One backslash in the password itself. MariaDB reads it as an escape inside a literal by
    // default and would store secondpw if it were not doubled; PostgreSQL takes it as it is.
    change.password = "second\\pw";
    ASSERT_EQ(run(admin, user_action_sql(engine, change)).error, std::nullopt);
    as_user.password = change.password;
    EXPECT_EQ(runtime::block_on(dbclient_ping_query(as_user)), std::nullopt);
    UserAction revoke = grant;
    revoke.kind = UserAction::Kind::revoke;
    ASSERT_EQ(run(admin, user_action_sql(engine, revoke)).error, std::nullopt);
    // PostgreSQL refuses to drop a role that still owns something, here schema s in shop_1, so the
    // database goes first. MariaDB has no such rule.
    if (!my) {
      ASSERT_EQ(run(admin, "DROP DATABASE shop_1").error, std::nullopt);
    }
    UserAction drop;
    drop.kind = UserAction::Kind::drop;
    drop.user = user;
    EXPECT_EQ(run(admin, user_action_sql(engine, drop)).error, std::nullopt);
    // A ping answers with an error text or nothing; now that the account is gone there must be a
    // text.
    EXPECT_TRUE(runtime::block_on(dbclient_ping_query(as_user)));
  }
}

// A result of many small writes (the client's XML rows) that the channel holds back in libssh's
// buffer while the reader catches up: every row arrives once, in order, run after run.
void large_results_arrive_whole() {
  // The SQL passes through printf, so %% arrives as a single percent sign. CHAR() spells the
  // letters because a quote would end the shell's quoted text. Every tenth row has a NULL in e.
  ASSERT_EQ(on_host("printf 'USE qn; CREATE TABLE big AS SELECT seq AS id, CONCAT(CHAR(110), seq) AS a, seq * 7 AS b, "
                    "REPEAT(CHAR(120), 20) AS c, seq / 3 AS d, IF(seq %% 10 = 0, NULL, CHAR(110)) AS e FROM "
                    "seq_1_to_100000;' | mariadb -u root"),
            "");
  auto admin = target(DbEngine::mysql);
  admin.connection.local_admin = true;
  for (int round = 0; round < 6; ++round) {
    auto big = run(admin, "SELECT id, a, b, c, d, e FROM big ORDER BY id");
    ASSERT_EQ(big.error, std::nullopt);
    ASSERT_EQ(big.sets.size(), 1u);
    ASSERT_EQ(big.sets[0].rows.size(), 100000u) << "round " << round;
    // Ids start at 1, so index 54321 must hold 54322; a row lost or doubled before it would shift
    // the value even if the total came out right.
    EXPECT_EQ(big.sets[0].rows[54321][0], S("54322"));
    EXPECT_EQ(big.sets[0].rows.back()[0], S("100000"));
  }
}

// One run on one slot: the cases share the databases made once.
TEST(DbcRunnerHost, OneShotRunsOnEachSqlEngine) {
  test_host::prepare_databases();
  test_host::Logins logins;
  root = logins.connect("root");
  nopw = logins.connect(test::require_env("QUARN_TESTHOST_NOPASSWD_USER"));
  {
    // A failed ASSERT inside a case function leaves only that function, so the cases after it
    // still run, each under its own trace.
    SCOPED_TRACE("TheRunnerTableOnEachSqlEngine");
    the_runner_table_on_each_sql_engine();
  }
  {
    SCOPED_TRACE("EngineSpecificRuns");
    engine_specific_runs();
  }
  {
    SCOPED_TRACE("PasswordsLocalAdminAndMissingClients");
    passwords_local_admin_and_missing_clients();
  }
  {
    SCOPED_TRACE("ThePasswordStaysOffCommandLinesAndOutOfOtherProcesses");
    the_password_stays_off_command_lines_and_out_of_other_processes();
  }
  {
    SCOPED_TRACE("AccountStatementsOnMariaDbAndPostgres");
    account_statements_on_maria_db_and_postgres();
  }
  {
    SCOPED_TRACE("LargeResultsArriveWhole");
    large_results_arrive_whole();
  }
  {
    SCOPED_TRACE("The table again with a German login locale");
    // The steps are chained with &&, so "done" is printed only if the locale was generated and set
    // as the default.
    ASSERT_EQ(on_host("sed -i 's/^# de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen && locale-gen >/dev/null 2>&1 && "
                      "echo LANG=de_DE.UTF-8 > /etc/default/locale && echo done"),
              "done\n");
    // A client left in the login's locale prints the footer that the psql reader cuts at in German.
    ASSERT_NE(on_host("cd / && runuser -u postgres -- psql -X -c 'SELECT 1'").find("(1 Zeile)"), std::string::npos);
    // A login gets its locale when it starts, so the sessions opened earlier would still run in
    // the old one.
    test_host::Logins german;
    root = german.connect("root");
    for (auto engine : {DbEngine::mysql, DbEngine::postgres, DbEngine::sqlite})
      ASSERT_EQ(run(target(engine), "DROP TABLE t3").error, std::nullopt);
    the_runner_table_on_each_sql_engine();
  }
}

}  // namespace
}  // namespace quarn::dbclient
