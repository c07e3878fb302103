// The command lines and standard input of the SQL clients.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

// The user, path and password hold quotes, blanks, "$", "#" and backslashes, so a value that is
// not quoted properly shows up in the expected commands. Without admin the connection goes over
// TCP with the password.
DbTarget target(DbEngine engine, bool admin = false) {
  DbTarget t;
  t.connection = db_connection_preset("srv", engine, "x");
  t.connection.user = "ap'p";
  t.connection.local_admin = admin;
  t.connection.file_path = "/srv/my db's.sqlite";
  t.password = " p'w $x \\ # ";
  return t;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(DbcInvocation, MysqlPasswordOnStdinAndValuesQuoted) {
  auto run = mysql_invocation(target(DbEngine::mysql), std::string("sh'op"), "--xml", "", true);
  // The password is the first line of standard input; IFS= and -r keep its blanks and backslashes.
  // The --help probe reads from /dev/null so that it cannot swallow the input that follows, and
  // "--" keeps a database name with a leading dash from being taken as an option.
  EXPECT_EQ(run.command,
            "IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export MYSQL_PWD=\"$QN_PW\"; B=$(command -v mariadb || "
            "command -v mysql) || { echo 'The mysql / mariadb client is not installed on this server.' >&2; exit "
            "127; }; X=; \"$B\" --help 2>/dev/null </dev/null | grep -q -- --binary-as-hex && X=--binary-as-hex; "
            "LC_ALL=C; export LC_ALL; exec \"$B\" --default-character-set=utf8mb4 --connect-timeout=8 --xml $X -h "
            "'127.0.0.1' -P 3306 -u 'ap'\\''p' -- 'sh'\\''op'");
  EXPECT_EQ(run.stdin_text, " p'w $x \\ # \n");
  EXPECT_FALSE(run.as_root);
  EXPECT_FALSE(has(run.command, "p'w"));

  // The last argument, false, leaves out the --binary-as-hex probe, so X stays empty. An empty
  // database name adds no argument, and the tail with its redirections is appended as it stands.
  auto admin = mysql_invocation(target(DbEngine::mysql, true), std::string(), "--batch", " < '/tmp/f' 2>&1", false);
  EXPECT_FALSE(has(admin.command, "QN_PW"));
  EXPECT_TRUE(has(admin.command, "X=; LC_ALL=C; export LC_ALL; exec \"$B\" --default-character-set=utf8mb4 "
                                 "--connect-timeout=8 --batch $X -u root < '/tmp/f' 2>&1"));
  EXPECT_EQ(admin.stdin_text, "");
  EXPECT_TRUE(admin.as_root);

  auto no_user = target(DbEngine::mysql);
  no_user.connection.user.clear();
  // An empty user leaves out -u altogether instead of passing an empty name.
  EXPECT_EQ(mysql_connection_args(no_user.connection), "-h '127.0.0.1' -P 3306");
}

TEST(DbcInvocation, PsqlOverTcpAndAsLocalAdmin) {
  auto run = psql_invocation(target(DbEngine::postgres), "psql", "-X", "", "");
  // -w keeps psql from asking for a password, a question nobody could answer here; a wrong one
  // fails at once.
  EXPECT_EQ(run.command,
            "IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export PGPASSWORD=\"$QN_PW\"; command -v psql >/dev/null 2>&1 "
            "|| { echo 'psql is not installed on this server.' >&2; exit 127; }; exec env LC_ALL=C "
            "PGCLIENTENCODING=UTF8 PGCONNECT_TIMEOUT=8 psql -X -w -h '127.0.0.1' -p 5432 -U 'ap'\\''p'");
  EXPECT_EQ(run.stdin_text, " p'w $x \\ # \n");
  EXPECT_FALSE(run.as_root);

  auto admin = psql_invocation(target(DbEngine::postgres, true), "pg_dump", "-d x", " > '/tmp/d'", "chown u '/tmp/d'");
  // "cd /" comes first because postgres may have no access to the directory root starts in. The
  // redirection stands outside the quoted su command, so root's shell opens the file in both
  // branches. There is no exec, as the chown still has to run afterwards.
  EXPECT_EQ(admin.command,
            "cd /; command -v pg_dump >/dev/null 2>&1 || { echo 'pg_dump is not installed on this server.' >&2; exit "
            "127; }; if command -v runuser >/dev/null 2>&1; then runuser -u postgres -- env LC_ALL=C "
            "PGCLIENTENCODING=UTF8 PGCONNECT_TIMEOUT=8 pg_dump -d x -p 5432 > '/tmp/d'; else su -s /bin/sh postgres "
            "-c 'env LC_ALL=C PGCLIENTENCODING=UTF8 PGCONNECT_TIMEOUT=8 pg_dump -d x -p 5432' > '/tmp/d'; fi; chown "
            "u '/tmp/d'");
  EXPECT_EQ(admin.stdin_text, "");
  EXPECT_TRUE(admin.as_root);
  // The local administrator is recognised by its system account over the local socket, so host,
  // user and password options would be out of place.
  EXPECT_FALSE(has(admin.command, " -w") || has(admin.command, "-U") || has(admin.command, "-h "));
}

// Collects standard output only; error output is not captured. If the pipe cannot be opened the
// result is "", which then fails the caller's comparison.
std::string output_of(const std::string& line) {
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  return out;
}

// The console's psql runs under a bound on its memory, half the machine's and at most 2 GiB, set
// by the shells a server's /bin/sh may be; the password still reaches psql.
TEST(DbcInvocation, TheConsolesPsqlRunsUnderAMemoryBound) {
  test::TempDir dir;
  const auto bin = std::filesystem::path(dir.path()) / "bin";
  std::filesystem::create_directories(bin);
  {
    // A small script takes the place of psql and prints the limit and password it was given. The
    // inner block closes the file before it is run; an unflushed or still open script could fail
    // to start.
    std::ofstream psql(bin / "psql");
    psql << "#!/bin/sh\nprintf '%s|%s\\n' \"$(ulimit -v)\" \"$PGPASSWORD\"\n";
  }
  std::filesystem::permissions(bin / "psql", std::filesystem::perms::owner_all);
  long mem_kib = 0;
  {
    // The first line of /proc/meminfo is the label MemTotal: followed by the size in KiB, so two
    // reads are enough.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    meminfo >> key >> mem_kib;
  }
  // ulimit -v counts in KiB too, so no conversion is needed. With 3 GiB, 3145728 / 2 = 1572864 is
  // the bound; with 8 GiB, half would be 4194304 and the cap of 2097152 applies.
  const long bound = std::min(mem_kib / 2, kPsqlMemoryBoundKib);
  const auto run = psql_console_invocation(target(DbEngine::postgres), "-X");
  for (const std::string shell : {"dash", "busybox sh", "bash --posix"}) {
    SCOPED_TRACE(shell);
    // The script's directory is put in front of PATH, not in its place, because the command still
    // needs tools such as env. printf '%s' passes the input on without adding a line break.
    const std::string line = "printf '%s' " + text::shell_single_quote(run.stdin_text) + " | PATH=" +
                             text::shell_single_quote(bin.string()) + ":$PATH " + shell + " -c " +
                             text::shell_single_quote(run.command);
    EXPECT_EQ(output_of(line), std::to_string(bound) + "| p'w $x \\ # \n");
  }
  EXPECT_TRUE(has(run.command, "exec env LC_ALL=C PGCLIENTENCODING=UTF8 PGCONNECT_TIMEOUT=8 psql -X -w"));
  // Dumps are not bound: pg_dump streams what it writes, and a large schema may need the room.
  EXPECT_FALSE(has(psql_invocation(target(DbEngine::postgres, true), "pg_dump", "-d x", "", "").command, "ulimit"));
}

// Only libpq's own words for a result psql could not hold get the sentence, not the server's.
TEST(DbcInvocation, ThePsqlMemoryNoteIsForTheClientsOwnMessage) {
  EXPECT_TRUE(psql_memory_note("out of memory for query result\n").has_value());
  EXPECT_TRUE(psql_memory_note("psql:<stdin>:1: out of memory for query result").value().starts_with(
      "psql ran out of the memory it may take on the server"));
  // "out of memory" alone is not enough for the note: the server's error lacks the words "for
  // query result".
  EXPECT_FALSE(psql_memory_note("ERROR:  out of memory\nDETAIL:  Failed on request of size 8192.").has_value());
  EXPECT_FALSE(psql_memory_note("").has_value());
}

TEST(DbcInvocation, PsqlFlagsAndDatabaseNames) {
  // The requested name wins, then the connection's own, then "postgres". An empty request counts
  // as none.
  EXPECT_EQ(pg_database_or_default("conn", std::string("req")), "req");
  EXPECT_EQ(pg_database_or_default("conn", std::string()), "conn");
  EXPECT_EQ(pg_database_or_default("", std::nullopt), "postgres");
  EXPECT_EQ(pg_conninfo_dbname("a'b\\c d"), "dbname='a\\'b\\\\c d'");
  const auto m = psql_output_markers("QN1");
  // The literal is split because F is a hex digit: written in one piece, the escape would run on
  // into the F and give another character.
  EXPECT_EQ(m.field_separator, "\x1f" "FQN1");
  EXPECT_EQ(m.record_separator, "\x1e" "RQN1");
  EXPECT_EQ(m.null_marker, "\x01" "NQN1");
  // The name is quoted twice: o'k becomes dbname='o\'k' for libpq, then each single quote becomes
  // '\'' for the shell. The record separator carries a line break here that the marker itself does
  // not have.
  EXPECT_EQ(psql_flags("", std::string("o'k"), "QN1", true),
            "-X -A -F '\x1f" "FQN1' -R '\x1e" "RQN1\n' -P null='\x01" "NQN1' -P footer=on -v FETCH_COUNT=1000 -v ON_ERROR_STOP=1 -d "
            "'dbname='\\''o\\'\\''k'\\'''");
}

TEST(DbcInvocation, SqliteChecksTheFileBeforeStarting) {
  auto run = sqlite_invocation(target(DbEngine::sqlite), "-batch -bail", "", "");
  // sqlite3 would create a missing file and show an empty database, so the file is tested first.
  // Exit code 2 tells that case from the 127 of a missing client.
  EXPECT_EQ(run.command,
            "command -v sqlite3 >/dev/null 2>&1 || { echo 'sqlite3 is not installed on this server.' >&2; exit 127; "
            "}; [ -f '/srv/my db'\\''s.sqlite' ] || { echo 'No such database file: /srv/my db'\\''s.sqlite' >&2; "
            "exit 2; }; LC_ALL=C; export LC_ALL; exec sqlite3 -batch -bail '/srv/my db'\\''s.sqlite'");
  // The target does hold a password, but SQLite has no use for one, so nothing is sent.
  EXPECT_EQ(run.stdin_text, "");
  EXPECT_FALSE(run.as_root);
  auto dump = sqlite_invocation(target(DbEngine::sqlite, true), "-batch", " .dump > '/tmp/o'", "chown u '/tmp/o'");
  // With a command to run afterwards there is no exec, since exec would replace the shell and the
  // chown would never run.
  EXPECT_TRUE(has(dump.command, "; sqlite3 -batch '/srv/my db'\\''s.sqlite' .dump > '/tmp/o'; chown u '/tmp/o'"));
  EXPECT_TRUE(dump.as_root);
  // A path must start with "/"; a leading dash would otherwise be read by sqlite3 as an option.
  EXPECT_EQ(check_sqlite_path("-rf.db"), "Enter the absolute path of the database file on the server.");
  EXPECT_EQ(check_sqlite_path("data.db"), "Enter the absolute path of the database file on the server.");
  EXPECT_EQ(check_sqlite_path("/d.db"), std::nullopt);
}

TEST(DbcInvocation, SudoHintOnlyForRootRuns) {
  const std::string hint =
      "\nThis connection needs root on the server. Log in as root or as a user with sudo rights; a login "
      "with a key or the SSH agent can also save its sudo password in the server's settings.";
  // The match ignores case, and the original message is kept in front of the hint. The same kind
  // of message gets no hint when the run was not as root.
  EXPECT_EQ(explain_sudo_failure("Sudo: a terminal is required", true), "Sudo: a terminal is required" + hint);
  EXPECT_EQ(explain_sudo_failure("u is NOT IN THE SUDOERS file", true), "u is NOT IN THE SUDOERS file" + hint);
  EXPECT_EQ(explain_sudo_failure("sudo: a password is required", false), "sudo: a password is required");
  EXPECT_EQ(explain_sudo_failure("ERROR 1045", true), "ERROR 1045");
}

TEST(DbcInvocation, PasswordsThatWouldSpillIntoTheInputAreRefused) {
  EXPECT_EQ(check_password_line(" a'b\"$#\\ "), std::nullopt);
  // The shell reads the password as one line, so whatever follows a line break would reach the
  // client as input. The length 3 is needed because a string built from the bare literal would end
  // at the NUL.
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
    EXPECT_EQ(check_password_line(bad), "The password cannot hold a line break or a NUL character.");
}

}  // namespace
}  // namespace quarn::dbclient
