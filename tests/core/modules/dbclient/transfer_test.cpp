// The import's reply lines and the command lines of import and dump.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/transfer.hpp"

namespace quarn::dbclient {
namespace {

using Lines = std::vector<std::string>;

// Builds a target from the engine's preset. The space in the database name and the quote in the
// file path are there to show wrong quoting at once. The admin flag selects the command lines that
// run as root.
DbTarget target(DbEngine engine, bool admin = false) {
  DbTarget t;
  t.connection = db_connection_preset("s", engine, "c");
  t.connection.user = "app";
  t.connection.database = "main db";
  t.connection.file_path = "/srv/it's.db";
  t.connection.local_admin = admin;
  t.password = "pw";
  return t;
}

TEST(DbcTransfer, ImportReplyLines) {
  std::string many;
  for (int i = 1; i <= 3005; ++i) many += "line " + std::to_string(i) + "\n";
  struct Case {
    ssh::ExecOutput output;
    bool as_root;
    bool ok;
    Lines first;
    std::size_t count;
  } cases[] = {
      {{"", "", 0}, false, true, {"The file ran without printing anything."}, 1},
      {{"\n\n", "", 3}, false, false, {"Exit code 3"}, 1},
      // Blank lines in between stay, those at the end go; a carriage return before a line feed too.
      {{"a\r\n\r\nb\n\n\n", "", 0}, false, true, {"a", "", "b"}, 3},
      // A carriage return that no line feed follows is the client's own output.
      {{"a\r\nb\r", "", 0}, false, true, {"a", "b\r"}, 2},
      // Standard error follows after a line feed of its own.
      {{"out\n", "sudo: a password is required\n", 1}, true, false, {"out", "", "sudo: a password is required"}, 3},
      {{many, "", 0}, false, true, {"(showing the last 3000 lines)", "line 6"}, 3001},
  };
  for (const auto& c : cases) {
    const auto reply = import_reply(c.output, c.as_root);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.lines.size(), c.count);
    EXPECT_EQ(Lines(reply.lines.begin(), reply.lines.begin() + std::min(c.first.size(), reply.lines.size())), c.first);
  }
  // A root run whose output shows sudo's refusal gets the hint once, also with exit status 0.
  const auto hinted = import_reply({"", "sudo: no tty present\n", 0}, true);
  EXPECT_EQ(hinted.lines.back(),
            "This connection needs root on the server. Log in as root or as a user with sudo rights; a "
            "login with a key or the SSH agent can also save its sudo password in the server's settings.");
  EXPECT_EQ(import_reply({"", "sudo: no tty present\n", 0}, false).lines, (Lines{"", "sudo: no tty present"}));
}

TEST(DbcTransfer, ImportCommandLines) {
  // The space and the single quote need shell quoting: the quote is written as '\'', which closes
  // the string, adds an escaped quote and opens it again.
  const std::string file = "/tmp/quarn-db.abc/it's a file.sql";
  auto my = import_invocation(target(DbEngine::mysql), "shop", file);
  // The "--" ends the options, so a database name that starts with a hyphen is not taken for one.
  // "2>&1" puts errors among the output lines where they occurred.
  EXPECT_TRUE(my.command.ends_with(" --batch $X -h '127.0.0.1' -P 3306 -u 'app' -- 'shop' < '/tmp/quarn-db.abc/it'\\''s a file.sql' 2>&1"))
      << my.command;
  EXPECT_EQ(my.command.find("--binary-as-hex"), std::string::npos);
  // The password goes in as a line on standard input, since a command line can be seen in the
  // process list.
  EXPECT_EQ(my.stdin_text, "pw\n");
  auto pg = import_invocation(target(DbEngine::postgres), "", file);
  // An empty database name falls back to the one of the connection. Two layers of quoting meet
  // here: the inner quotes are for the connection string and keep "main db" together, the outer
  // ones are for the shell. ON_ERROR_STOP makes psql end at the first failing statement.
  EXPECT_NE(pg.command.find("psql -X -v ON_ERROR_STOP=1 -d 'dbname='\\''main db'\\''' -w -h"), std::string::npos) << pg.command;
  auto pg_admin = import_invocation(target(DbEngine::postgres, true), "shop", file);
  // The admin route switches to the postgres system account and sends no password, hence the empty
  // input below.
  EXPECT_NE(pg_admin.command.find("runuser -u postgres -- env LC_ALL=C"), std::string::npos) << pg_admin.command;
  EXPECT_TRUE(pg_admin.as_root);
  EXPECT_EQ(pg_admin.stdin_text, "");
  // SQLite takes its file from the connection, so the database argument has no effect. "-bail"
  // stops at the first error.
  auto lite = import_invocation(target(DbEngine::sqlite), "ignored", file);
  EXPECT_NE(lite.command.find("exec sqlite3 -batch -bail '/srv/it'\\''s.db' < "), std::string::npos) << lite.command;
}

TEST(DbcTransfer, DumpCommandLines) {
  const std::string file = "/tmp/quarn-db.abc/dump.sql";
  // The exit status is saved first, because the test and chown would overwrite it, and is returned
  // at the end. The chown hands a file written under sudo to the calling user, and is skipped when
  // SUDO_UID is empty.
  const std::string owner = "rc=$?; [ -n \"$SUDO_UID\" ] && chown \"$SUDO_UID\" '/tmp/quarn-db.abc/dump.sql'; exit $rc";
  auto my = dump_invocation(target(DbEngine::mysql), "sh'op", file);
  // The umask has to come before the redirection creates the file, so that other users cannot read
  // the dump. The shell then reads the password from standard input and exports it when it is not
  // empty.
  EXPECT_TRUE(my.command.starts_with("umask 077; IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export MYSQL_PWD=\"$QN_PW\"; "));
  EXPECT_NE(my.command.find("--single-transaction --routines --triggers -h '127.0.0.1' -P 3306 -u 'app' -- 'sh'\\''op' > '" +
                            file + "'; " + owner),
            std::string::npos)
      << my.command;
  EXPECT_NE(my.command.find("LC_ALL=C"), std::string::npos);
  EXPECT_EQ(my.stdin_text, "pw\n");
  EXPECT_FALSE(my.as_root);
  auto my_admin = dump_invocation(target(DbEngine::mysql, true), "shop", file);
  // The umask still comes first, but no password is read on this route.
  EXPECT_TRUE(my_admin.command.starts_with("umask 077; D=$("));
  EXPECT_TRUE(my_admin.as_root);
  EXPECT_EQ(my_admin.stdin_text, "");
  // pg_dump names the database exactly as sent, with no fallback.
  auto pg = dump_invocation(target(DbEngine::postgres), "", file);
  EXPECT_TRUE(pg.command.starts_with("umask 077; ")) << pg.command;
  // Unlike the import, the dump does not replace an empty name by the connection's database.
  EXPECT_NE(pg.command.find("pg_dump -d 'dbname='\\'''\\''' -w"), std::string::npos) << pg.command;
  EXPECT_TRUE(pg.command.ends_with(" > '" + file + "'; " + owner)) << pg.command;
  // An exec would replace the shell, and the chown and the saved exit status after the dump would
  // be lost.
  EXPECT_EQ(pg.command.find("exec "), std::string::npos);
  auto lite = dump_invocation(target(DbEngine::sqlite, true), "", file);
  // The redirection is made by the same shell, so a root run creates the file as root and needs
  // the change of owner after it.
  EXPECT_TRUE(lite.command.ends_with("sqlite3 -batch '/srv/it'\\''s.db' .dump > '" + file + "'; " + owner)) << lite.command;
  EXPECT_TRUE(lite.as_root);
}

}  // namespace
}  // namespace quarn::dbclient
