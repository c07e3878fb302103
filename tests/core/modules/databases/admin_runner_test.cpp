/*
 * Checks the three steps around a run of a database client: building the command line, standard
 * input, time limit and sudo flag; reading the client's output and exit code into a value or an
 * error text; and judging whether that error text is a refused sign-in. The steps form a chain,
 * since the judgement works on the text that the reading step extracts, and two of the tests run
 * both in that order. No client is started: expected commands are compared as text, and replies
 * are typed in or read from fixtures.
 */
#include "core/modules/databases/admin_runner.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::databases {
namespace {

using std::chrono::seconds;
using E = DbServerEngine;

// Changes only the client and the port of the engine's empty record. An empty client shows the
// builder's fallback: for mysql the command then runs `mysql`.
DbEngineRecord record(E engine, std::string client, std::uint16_t port) {
  DbEngineRecord r = empty_engine_record(engine);
  r.client = std::move(client);
  r.port = port;
  return r;
}

// Both texts are plain strings, so swapping them would still compile and would put the message on
// the wrong stream.
ssh::ExecOutput out(std::string stdout_text, std::string stderr_text, int code) {
  return {std::move(stdout_text), std::move(stderr_text), code};
}

TEST(DbAdminInvocation, PasswordsStayOffTheCommandLine) {
  // Each value holds a single quote, and the password also a space, so a missing escape on any
  // route changes the expected text.
  const SignIn admin{"ad'min", "s3cr'et pw"};
  auto mysql = mysql_admin_invocation(record(E::mariadb, "mariadb", 3306), admin, "SELECT 1;",
                                      std::string("shop"), seconds(30), true);
  // The shell's `read` takes the password from the first input line and leaves the rest to the
  // client. `IFS=` keeps blanks at the ends and `-r` keeps backslashes. In the user name each
  // quote closes the quoted text, adds an escaped quote and opens it again. The `--` stops a
  // database name that begins with a dash from being read as an option.
  EXPECT_EQ(mysql.command,
            "IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export MYSQL_PWD=\"$QN_PW\"; LC_ALL=C mariadb -u 'ad'\\''min' --batch "
            "--skip-column-names --default-character-set=utf8mb4 --force -- 'shop'");
  // The password line must come first, because `read` consumes exactly that line. An empty
  // sql_mode switches off NO_BACKSLASH_ESCAPES and ANSI_QUOTES, so literals read the same whatever
  // the server's default is.
  EXPECT_EQ(mysql.stdin_text, "s3cr'et pw\nSET SESSION sql_mode='';\nSELECT 1;\n");
  EXPECT_FALSE(mysql.sudo);
  // Without a sign-in there is no `read` prefix, as no password line is sent; the client goes
  // through the socket as root and needs sudo. The absent database drops the trailing argument,
  // and the final false drops `--force`.
  auto root = mysql_admin_invocation(record(E::mysql, "", 3306), std::nullopt, "SELECT 1;", std::nullopt,
                                     seconds(30), false);
  EXPECT_EQ(root.command,
            "LC_ALL=C mysql --protocol=socket -u root --batch --skip-column-names "
            "--default-character-set=utf8mb4");
  EXPECT_TRUE(root.sudo);

  auto pg = psql_admin_invocation(record(E::postgres, "psql", 5433), admin, "SELECT 1;", std::nullopt, seconds(30));
  // With `-w` psql fails instead of waiting at a password prompt, `-X` skips the user's psqlrc,
  // and ON_ERROR_STOP ends the script at its first error with a failing exit code. With no
  // database given, `postgres` is used.
  EXPECT_EQ(pg.command,
            "IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export PGPASSWORD=\"$QN_PW\"; LC_ALL=C PGDATABASE='postgres' psql -h 127.0.0.1 "
            "-p 5433 -U 'ad'\\''min' -w -X -q -A -t -v ON_ERROR_STOP=1");
  // With standard_conforming_strings on, a backslash in an ordinary literal is just a character,
  // so doubling single quotes is enough.
  EXPECT_EQ(pg.stdin_text, "s3cr'et pw\nSET standard_conforming_strings = on;\nSELECT 1;\n");
  auto pg_root = psql_admin_invocation(record(E::postgres, "psql", 5432), std::nullopt, "x", std::string("a'b"),
                                       seconds(60));
  EXPECT_TRUE(pg_root.sudo);
  EXPECT_EQ(pg_root.limit, seconds(60));
  // Peer authentication compares the operating system user with the role, so the client has to run
  // as postgres, not as root.
  EXPECT_NE(pg_root.command.find("runuser -u postgres -- sh -c "), std::string::npos);
  EXPECT_EQ(pg_root.command.find("s3cr"), std::string::npos);

  // The body has a line break and uneven blanks on purpose: the program must reach mongosh as one
  // line, so the pieces are trimmed and joined with a space.
  auto mongo = mongosh_admin_invocation(record(E::mongo, "", 27018), admin, "const a = 1;\n   return a;  ",
                                        seconds(30));
  EXPECT_EQ(mongo.command,
            "mongosh --quiet --norc "
            "'mongodb://127.0.0.1:27018/admin?directConnection=true&serverSelectionTimeoutMS=8000'");
  // The sign-in is part of the program, so the command stays free of it, and it stands inside the
  // `try` so that a refusal prints the error marker too. An undefined result becomes null because
  // EJSON.stringify would otherwise give no JSON text.
  EXPECT_EQ(mongo.stdin_text,
            "try { db.getSiblingDB(\"admin\").auth(\"ad'min\", \"s3cr'et pw\"); const __r = (function() { "
            "const a = 1; return a; })(); print(\"@@QUARN_OK \" + EJSON.stringify(__r === undefined ? null : "
            "__r)); } catch (e) { print(\"@@QUARN_ERR \" + (e.codeName ? e.codeName + \": \" : \"\") + "
            "e.message); }\n");
  // A limit of 30 seconds is raised to 40, while 120 below stays 120: the builder applies a
  // minimum and does not add a fixed amount.
  EXPECT_EQ(mongo.limit, seconds(40));
  EXPECT_FALSE(mongo.sudo);
  EXPECT_EQ(mongosh_admin_invocation(record(E::mongo, "", 1), std::nullopt, "", seconds(120)).limit, seconds(120));
}

TEST(DbAdminOutcome, MongoMarkers) {
  // The marker decides, not the exit code, which is 1 here. The value comes from the line with
  // only prompts before its marker, not the 7 after `xx`, and the carriage return is dropped.
  auto ok = read_admin_outcome(E::mongo, out("noise\nxx @@QUARN_OK 7\nadmin> > @@QUARN_OK [1,{\"a\":2}]\r\n", "", 1));
  ASSERT_TRUE(ok);
  EXPECT_EQ(json::write(ok->value, json::Layout::Compact), "[1,{\"a\":2}]");
  // Text after the success marker that is not JSON still counts as success, with a null value, so
  // a caller that needs data has to check the value as well.
  auto not_json = read_admin_outcome(E::mongo, out("@@QUARN_OK {oops\n", "", 0));
  ASSERT_TRUE(not_json);
  EXPECT_TRUE(not_json->value.is_null());
  // A success line after the error line does not override it.
  EXPECT_EQ(read_admin_outcome(E::mongo, out("@@QUARN_ERR Unauthorized: no\n@@QUARN_OK 1\n", "", 0)).error(),
            "Unauthorized: no");
  // A name in the error holds the other marker: the line is the error that the program printed.
  EXPECT_EQ(read_admin_outcome(E::mongo, out("admin> @@QUARN_ERR Location: user \"a @@QUARN_OK {}\" exists\n", "", 0)).error(),
            "Location: user \"a @@QUARN_OK {}\" exists");
  // Without a marker the run is an error even at exit code 0; the trimmed stderr becomes the
  // message, and if both streams are empty, the exit code does.
  EXPECT_EQ(read_admin_outcome(E::mongo, out("plain\n", " MongoServerSelectionError: refused \n", 0)).error(),
            "MongoServerSelectionError: refused");
  EXPECT_EQ(read_admin_outcome(E::mongo, out("", "", 7)).error(), "Command failed (exit 7)");
  // mongosh's own lines (captured with --nodb): its prompt stands before the marker.
  EXPECT_EQ(read_admin_outcome(E::mongo, out(test::read_fixture("databases/mongosh_nodb_error.txt"), "", 0)).error(),
            "[SHAPI-10004] No connected database");
  auto numbers = read_admin_outcome(E::mongo, out(test::read_fixture("databases/mongosh_numbers.txt"), "", 0));
  ASSERT_TRUE(numbers);
  EXPECT_EQ(json::write(numbers->value, json::Layout::Compact),
            R"([{"size":123},{"size":1.5},{"size":{"$numberDouble":"Infinity"}}])");
}

TEST(DbAdminOutcome, ClientErrorsCapturedOnTheTestHost) {
  struct Case {
    E engine;
    std::string fixture;
    std::string message;
    bool auth;
  };
  const std::vector<Case> cases = {
      {E::mariadb, "mariadb_error_access_denied.txt",
       "ERROR 1045 (28000): Access denied for user 'shopuser'@'localhost' (using password: YES)", true},
      {E::mysql, "mariadb_error_socket_root.txt", "ERROR 1698 (28000): Access denied for user 'root'@'localhost'",
       true},
      {E::mariadb, "mariadb_error_exists.txt",
       "ERROR 1007 (HY000) at line 2: Can't create database 'shop_1'; database exists", false},
      {E::postgres, "psql_error_password.txt",
       "error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed "
       "for user \"CamelCase\"\nconnection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
       "authentication failed for user \"CamelCase\"",
       true},
      {E::postgres, "psql_error_syntax.txt", "ERROR:  syntax error at or near \"SELEC\"", false},
      {E::postgres, "psql_error_no_database.txt",
       "error: connection to server on socket \"/var/run/postgresql/.s.PGSQL.5432\" failed: FATAL:  database "
       "\"nothere\" does not exist",
       false},
  };
  for (const auto& c : cases) {
    auto outcome = read_admin_outcome(c.engine, out("", test::read_fixture("databases/" + c.fixture), 1));
    // The error is read only once the outcome is known to be one; an unexpected success ends the
    // loop here.
    ASSERT_FALSE(outcome) << c.fixture;
    EXPECT_EQ(outcome.error(), c.message) << c.fixture;
    EXPECT_EQ(is_authentication_failure(c.engine, outcome.error()), c.auth) << c.fixture;
  }
}

TEST(DbAdminOutcome, ExtractionRules) {
  // On success the rows are handed on untouched, including the final line break.
  EXPECT_EQ(read_admin_outcome(E::mysql, out("rows\n", "", 0))->stdout_text, "rows\n");
  // With no recognised error line the last line of stderr is the message; with an empty stderr, as
  // two cases below, the trimmed stdout is.
  EXPECT_EQ(read_admin_outcome(E::mysql, out("", "warning one\nlast words\n", 1)).error(), "last words");
  EXPECT_EQ(read_admin_outcome(E::mysql, out("", "sudo: a password is required\n", 1)).error(),
            "sudo: a password is required");
  EXPECT_EQ(read_admin_outcome(E::mysql, out(" out ", "", 1)).error(), "out");
  // The `psql:<stdin>:3:` prefix, the LINE excerpt with its caret and the directory notice are
  // left out, and an error that occurs twice is given once.
  EXPECT_EQ(read_admin_outcome(E::postgres,
                               out("", "psql:<stdin>:3: ERROR:  bad\nLINE 1: SELEC x;\n        ^\n"
                                       "could not change directory to \"/root\"\npsql:<stdin>:3: ERROR:  bad\n",
                                   3))
                .error(),
            "ERROR:  bad");
}

TEST(DbAdminOutcome, AuthenticationTable) {
  struct Case {
    E engine;
    std::string message;
    bool auth;
  };
  // The same words can mean different things: FATAL for a missing role refuses the connection,
  // while ERROR for it is the answer to a statement in an open session. Redis has no refusal text
  // here, so even `authentication failed` gives false. Blank lines before the first error are
  // skipped.
  const std::vector<Case> cases = {
      {E::mysql, "mysqldump: Got error: 1045: Access denied", true},
      {E::mariadb, "ERROR 1146 (42S02): Table doesn't exist", false},
      {E::postgres, "FATAL:  Peer authentication failed for user \"x\"", true},
      {E::postgres, "fe_sendauth: no password supplied", true},
      {E::postgres, "FATAL:  no pg_hba.conf entry for host", true},
      {E::postgres, "FATAL:  role \"bob\" does not exist", true},
      {E::postgres, "ERROR:  role \"bob\" does not exist", false},
      {E::mongo, "MongoServerError: Authentication failed.", true},
      {E::mongo, "Unauthorized: command listDatabases requires authentication", true},
      {E::mongo, "NamespaceNotFound: ns not found", false},
      {E::redis, "authentication failed", false},
      // Names in a message hold the words of a refusal: only where the client writes one counts.
      {E::postgres, "ERROR:  role \"fatal_app\" does not exist", false},
      {E::postgres, "ERROR:  role \"FATAL:  password authentication failed\" does not exist", false},
      {E::postgres, "psql:<stdin>:1: ERROR:  database \"no password supplied\" does not exist", false},
      {E::mariadb, "ERROR 1396 (HY000) at line 1: Operation CREATE USER failed for 'error 1045'@'%'", false},
      {E::mysql, "ERROR 1007 (HY000): Can't create database 'got error: 1698'; database exists", false},
      {E::mongo, "DuplicateKey: user \"requires authentication\" is not authorized on x", false},
      {E::postgres, "error: connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: FATAL:  role \"fatal_app\" does not exist", true},
      {E::postgres, "connection to server at \"db\", port 5432 failed: fe_sendauth: no password supplied", true},
      // A name with a line break puts a refusal's words at the start of a later line: only the
      // client's first error line (and libpq's further connection attempts) is judged.
      {E::postgres, "ERROR:  role \"o\" cannot be dropped because some objects depend on it\n"
                    "DETAIL:  owner of database d\nFATAL:  password authentication failed for user x", false},
      {E::postgres, "ERROR:  database \"d\nconnection to server at \"x\", port 1 failed: FATAL:  password authentication "
                    "failed\" does not exist", false},
      {E::postgres, "error: connection to server at \"::1\", port 5432 failed: Connection refused\n"
                    "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed", true},
      {E::mariadb, "ERROR 1007 (HY000): Can't create database 'd\nERROR 1045 (28000): x'; database exists", false},
      {E::mongo, "DuplicateKey: user \"u\nAuthenticationFailed: x\" exists", false},
      {E::postgres, "\n  \nFATAL:  password authentication failed for user \"x\"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_authentication_failure(c.engine, c.message), c.auth) << c.message;
  // As psql writes the refused drop of a role that owns such a database.
  const auto dropped = read_admin_outcome(
      E::postgres, out("", "psql:<stdin>:1: ERROR:  role \"o\" cannot be dropped because some objects depend on it\n"
                           "DETAIL:  owner of database d\nFATAL:  password authentication failed for user x\n", 3));
  ASSERT_FALSE(dropped);
  // Judging the extracted text shows that stripping the prefix does not turn the later FATAL line
  // into the one that counts.
  EXPECT_FALSE(is_authentication_failure(E::postgres, dropped.error()));
}

}  // namespace
}  // namespace quarn::databases
