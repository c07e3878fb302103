/*
 * Checks the shell scripts that back up, restore, list and delete database dumps, and the parser
 * that reads the listing back. The generated text is tested three ways: by exact fragments, by a
 * syntax-only pass through sh, and by running it in a temporary folder with stub tools placed
 * first on PATH. The running tests first replace the fixed backup folder in the script with their
 * own, so they depend on its exact spelling. Listings go through parse_backup_listing, with the
 * fixtures then sorted newest first before they are compared.
 */
#include "core/modules/databases/dumps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/text/shell_quote.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::databases {
namespace {

using E = DbServerEngine;

DbEngineRecord record(E engine) {
  DbEngineRecord r = empty_engine_record(engine);
  // The ports reappear in the expected commands below, such as pg_dump -p 5432 and mongodump
  // --port 27017, so both places must change together.
  r.port = engine == E::postgres ? 5432 : engine == E::mongo ? 27017 : 3306;
  r.dump = engine == E::mariadb ? "mariadb-dump" : "";
  r.client = engine == E::mariadb ? "mariadb" : "";
  return r;
}

// Runs sh with -n, which reads the script and reports syntax errors without executing anything.
// The process id in the file name keeps test processes that run at the same time apart.
bool parses(const std::string& script) {
  auto path = std::filesystem::temp_directory_path() / ("quarn-dump-n-" + std::to_string(::getpid()) + ".sh");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before sh opens it.
  std::ofstream(path) << script;
  bool ok = std::system(("sh -n " + path.string()).c_str()) == 0;
  std::filesystem::remove(path);
  return ok;
}

// What a shell command line prints on its standard output.
std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  // A line longer than the buffer arrives over several reads and is joined again in the string.
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // pclose waits for the command, but its status is dropped here; callers that need it let the
  // command print "status $?" itself. Standard error is not captured unless the command redirects
  // it.
  if (pipe) pclose(pipe);
  return out;
}

// The cases fix the rules for the name: leading dots and dashes go but trailing ones stay ("-.x-"
// gives "x-"), the length stops at 80, and a name with nothing left becomes "database". The
// four-byte emoji gives one underscore, not one for each byte.
TEST(DbDumps, FileBase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shop", "shop"}, {"my db", "my_db"}, {"..hidden", "hidden"}, {"---", "database"}, {"", "database"},
      {std::string(100, 'a'), std::string(80, 'a')}, {"café", "caf_"}, {"a/b'c", "a_b_c"}, {"-.x-", "x-"},
      {"shop\U0001F6D2", "shop_"},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(dump_file_base(name), base) << name;
  EXPECT_EQ(engine_backup_dir(E::postgres), "/var/backups/quarn/postgres");
}

TEST(DbDumps, ScriptsByEngineAndCredentials) {
  // The quote in this user name and the one in the database name "my db'" would break the syntax
  // check if either script inserted them unquoted.
  const DumpCredentials cred{"/tmp/.quarn-db-AbCd1234", "ad'min"};
  for (E engine : {E::mysql, E::mariadb, E::postgres, E::mongo, E::redis})
    for (bool with : {false, true}) {
      auto c = with ? std::optional(cred) : std::nullopt;
      auto dump = dump_script(engine, record(engine), "my db'", c);
      auto restore = restore_script(engine, record(engine), "my_db_-20260101-120000.sql.gz", "my db'", c);
      EXPECT_TRUE(parses(dump)) << dump;
      EXPECT_TRUE(parses(restore)) << restore;
      // A signal ends either script through its exit trap.
      EXPECT_NE(dump.find("trap 'exit 1' HUP INT TERM\n"), std::string::npos);
      EXPECT_NE(restore.find("trap 'exit 1' HUP INT TERM\n"), std::string::npos);
      // Comparing with the loop flag checks both directions: the credentials trap comes first when
      // credentials are given, and the script does not start with it when they are not.
      EXPECT_EQ(dump.starts_with("cred='/tmp/.quarn-db-AbCd1234'; trap 'rm -f \"$cred\"' EXIT\n"), with);
    }
  auto maria = dump_script(E::mariadb, record(E::mariadb), "shop", DumpCredentials{"/tmp/.quarn-db-AbCd1234", "root"});
  // A pipeline reports only its last command, so both results travel over descriptor 3 into rc.
  // With both tools succeeding rc is "0"; a dump tool ending with 2 gives "2"; a failing gzip adds
  // the word "gzip" to the dump's "0". The dump itself stays on standard output and reaches only
  // the compressor.
  EXPECT_NE(maria.find("rc=$( { { mariadb-dump --defaults-extra-file=\"$cred\" --single-transaction --quick --routines "
                       "--triggers --events --hex-blob --default-character-set=utf8mb4 -- 'shop'; echo $? >&3; } | gzip > "
                       "\"$f.part\" || echo gzip >&3; } 3>&1 )\n"),
            std::string::npos)
      << maria;
  EXPECT_NE(maria.find("f=\"$d/shop-$(date +%Y%m%d-%H%M%S).sql.gz\"\n"), std::string::npos);
  auto pg = dump_script(E::postgres, record(E::postgres), "shop", std::nullopt);
  // The database name is quoted once for the inner sh and the whole command again for runuser,
  // which is why each inner quote appears as '\''.
  EXPECT_NE(pg.find("{ cd / && if command -v runuser >/dev/null 2>&1; then runuser -u postgres -- sh -c 'PGDATABASE='\\''shop'\\'' "
                    "pg_dump -p 5432 --clean --if-exists'; else su postgres -s /bin/sh -c"),
            std::string::npos)
      << pg;
  // mongodump compresses by itself, so there is no pipeline and a plain $? is enough.
  auto mongo = dump_script(E::mongo, record(E::mongo), "shop", DumpCredentials{"/tmp/.quarn-db-AbCd1234", "admin"});
  EXPECT_NE(mongo.find("mongodump --host 127.0.0.1 --port 27017 --db 'shop' --archive --gzip --username 'admin' "
                       "--authenticationDatabase admin --config \"$cred\" > \"$f.part\"; rc=$?\n"),
            std::string::npos);
  EXPECT_NE(mongo.find(".archive.gz\"\n"), std::string::npos);
  // Here psql is last in the pipeline, so rc is its status. ON_ERROR_STOP together with -1 puts
  // the restore in one transaction that is rolled back at the first error, and -w prevents a
  // password prompt that nobody could answer.
  auto pg_restore = restore_script(E::postgres, record(E::postgres), "x.sql.gz", "shop", DumpCredentials{"/tmp/.quarn-db-AbCd1234", "pg"});
  EXPECT_NE(pg_restore.find("gunzip -c \"$f\" | PGPASSFILE=\"$cred\" PGDATABASE='shop' psql -p 5432 -X -q -v ON_ERROR_STOP=1 -1 "
                            "-o /dev/null -h 127.0.0.1 -U 'pg' -w; rc=$?\n"),
            std::string::npos);
  // The archive carries its own database names, so the name passed in does not show up in the
  // command.
  EXPECT_NE(restore_script(E::mongo, record(E::mongo), "a.archive.gz", "ignored", std::nullopt)
                .find("mongorestore --host 127.0.0.1 --port 27017 --archive=\"$f\" --gzip --drop; rc=$?\n"),
            std::string::npos);
  EXPECT_NE(restore_script(E::mariadb, record(E::mariadb), "it's.sql.gz", "d", std::nullopt)
                .find("f='/var/backups/quarn/mariadb/it'\\''s.sql.gz'; [ -f \"$f\" ]"),
            std::string::npos);
}

// A dump cancelled as the task runner cancels (TERM to the shell and all its descendants) removes
// its partial file and the credentials file.
TEST(DbDumps, SignalledDumpLeavesNothing) {
  auto dir = std::filesystem::temp_directory_path() / ("quarn-dump-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "bin");
  std::ofstream(dir / "cred") << "secret";
  // The stub writes one line and then sleeps, so the signal arrives while the dump is still open.
  std::ofstream(dir / "bin" / "mariadb-dump") << "#!/bin/sh\necho 'CREATE TABLE t (a int);'\nsleep 30\n";
  std::filesystem::permissions(dir / "bin" / "mariadb-dump", std::filesystem::perms::owner_all);
  DbEngineRecord r = record(E::mariadb);
  std::string script = dump_script(E::mariadb, r, "shop", DumpCredentials{(dir / "cred").string(), "root"});
  // Outside /tmp the prelude writes no file name; set it as the prelude would.
  auto at = script.find("d='/var/backups/quarn/mariadb'");
  ASSERT_NE(at, std::string::npos);
  // Only the folder assignment is swapped; the text before and after it is the generated script,
  // so its own traps are what the test exercises.
  script = "cred='" + (dir / "cred").string() + "'\n" + script.substr(0, at) + "d='" + (dir / "out").string() + "'" +
           script.substr(at + std::string("d='/var/backups/quarn/mariadb'").size());
  std::ofstream(dir / "dump.sh") << script;
  // Starts the dump in the background and waits up to 10 seconds (100 times 0.1) for a partial
  // file, so that the signal does not come too early. quarn_k then signals the children before
  // their parent. It uses $1 for the final kill because the variable c is shared by the nested
  // calls.
  const std::string run = "cd " + dir.string() + " && PATH=" + (dir / "bin").string() +
                          ":/usr/bin:/bin sh dump.sh & pid=$!; "
                          "for i in $(seq 100); do ls " + (dir / "out").string() + "/*.part >/dev/null 2>&1 && break; sleep 0.1; done; "
                          "quarn_k() { for c in $(pgrep -P \"$1\"); do quarn_k \"$c\"; done; kill -TERM \"$1\"; }; "
                          "quarn_k $pid; wait $pid; echo \"status $?\"";
  const std::string out = output_of(run);
  EXPECT_EQ(out.find("status 0"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir / "cred")) << out;
  bool partial = false;
  // The iterator throws when the folder is missing, so this also requires that the script got as
  // far as creating it.
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) partial = partial || e.path().extension() == ".part";
  EXPECT_FALSE(partial);
  std::filesystem::remove_all(dir);
}

// A compressor that fails (a full disk) after the dump tool succeeded: the dump counts as failed
// and no file is kept under a finished name.
TEST(DbDumps, FailedCompressionKeepsNoFile) {
  auto dir = std::filesystem::temp_directory_path() / ("quarn-dump-gz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "mariadb-dump") << "#!/bin/sh\necho 'CREATE TABLE t (a int);'\n";
  // The stub passes on a few bytes and then drains its input before failing. Without the drain the
  // dump tool could die of a broken pipe, and the test would no longer isolate the compressor's
  // failure.
  std::ofstream(dir / "bin" / "gzip") << "#!/bin/sh\nhead -c 10 >&1\ncat >/dev/null\nexit 1\n";
  for (const char* tool : {"mariadb-dump", "gzip"})
    std::filesystem::permissions(dir / "bin" / tool, std::filesystem::perms::owner_all);
  std::string script = dump_script(E::mariadb, record(E::mariadb), "shop", std::nullopt);
  const std::string folder = "d='/var/backups/quarn/mariadb'";
  auto at = script.find(folder);
  ASSERT_NE(at, std::string::npos);
  script.replace(at, folder.size(), "d='" + (dir / "out").string() + "'");
  std::ofstream(dir / "dump.sh") << script;
  const std::string run = "cd " + dir.string() + " && PATH=" + (dir / "bin").string() + ":/usr/bin:/bin sh dump.sh 2>&1; echo \"status $?\"";
  const std::string out = output_of(run);
  EXPECT_NE(out.find("Backup failed; no file was kept."), std::string::npos) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
  // An empty folder rules out a leftover .part file as well as a finished name.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << out;
  std::filesystem::remove_all(dir);
}

TEST(DbDumps, Listing) {
  const std::string text = test::read_fixture("databases/backup_listing.txt");
  auto files = parse_backup_listing(text);
  sort_backups_newest_first(files);
  std::vector<std::tuple<std::string, std::uint64_t, std::int64_t, std::string>> got;
  for (const auto& f : files) got.emplace_back(f.name, f.size, f.modified, f.database);
  // The database is the file name without its time stamp and extension. A name without a stamp is
  // kept whole, and one that starts at the stamp gives an empty database.
  const decltype(got) want = {
      {"notes.txt", 12, 1766066000, "notes.txt"},
      {"shop-20261218-141500.sql.gz", 1534, 1766065000, "shop"},
      {"my db-20261218-141000.sql.gz", 800, 1766064000, "my db"},
      {"-20261218-141000.sql.gz", 20, 1766064000, ""},
      {"shop-20261218-101500.archive.gz", 99, 1766050000, "shop"},
  };
  EXPECT_EQ(got, want);
  // The listing script's own output on the test host: two dumps, one still being written, a note.
  auto captured = parse_backup_listing(test::read_fixture("databases/backup_listing_testhost.txt"));
  sort_backups_newest_first(captured);
  got.clear();
  for (const auto& f : captured) got.emplace_back(f.name, f.size, f.modified, f.database);
  const decltype(got) from_host = {
      {"notes.txt", 5, 1797681600, "notes.txt"},
      {"shop-20261219-101500.sql.gz", 962, 1797675300, "shop"},
      {"my db-20261219-093000.sql.gz", 548135, 1797672600, "my db"},
  };
  EXPECT_EQ(got, from_host);
  // One bad line for each reason to skip: too few fields, a time that is no number, a negative
  // size, and a time beyond the range of a double.
  EXPECT_TRUE(parse_backup_listing("x y\n12 abc name\n-1 5 n\n12 1e400 n\n").empty());
  // Refused names could leave the folder, be read as an option or split a line. Two leading dots
  // alone do no harm, so "..old" is allowed.
  const std::vector<std::pair<std::string, bool>> names = {
      {"..", false}, {".", false}, {"", false}, {"a/b", false}, {"../x", false}, {"-rf", false}, {"a\nb", false},
      {"..old", true}, {"with blank.sql.gz", true}, {"café.sql.gz", true},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(is_backup_file_name(name), ok) << name;
  EXPECT_EQ(delete_backup_command(E::mysql, "a b"), "rm -f -- '/var/backups/quarn/mysql/a b'");
  // Command substitution strips trailing line breaks, so the script prints a dot after the break
  // and removes it with ${nl%.}. Without the dot nl would be empty and the pattern would match
  // every file.
  EXPECT_EQ(backup_listing_script(E::redis),
            "[ -d '/var/backups/quarn/redis' ] || exit 0; cd '/var/backups/quarn/redis' || exit 1; nl=$(printf '\\n.'); "
            "nl=${nl%.}; for f in *; do case \"$f\" in *\"$nl\"*) continue ;; esac; if [ -f \"$f\" ]; then stat -c '%s %Y "
            "%n' -- \"$f\"; fi; done");
}

// A file whose name holds a line break and a listing line of its own, run under dash: only the
// real backup is listed.
TEST(DbDumps, ListingSkipsNamesWithLineBreaks) {
  test::TempDir dir;
  std::ofstream(dir.path() + "/shop-20261218-141500.sql.gz") << "x";
  // Printed by stat, this one name would give two lines, the second a well-formed entry for a
  // "ghost" backup of 9 bytes.
  std::ofstream(dir.path() + "/a\n9 1766065000 ghost-20261218-141500.sql.gz") << "y";
  std::string script = backup_listing_script(E::redis);
  // 24 is the length of the folder text being replaced; the loop runs until no occurrence is left.
  for (std::size_t at; (at = script.find("/var/backups/quarn/redis")) != std::string::npos;)
    script.replace(at, 24, dir.path());
  const auto files = parse_backup_listing(test::shell_output("dash -c " + text::shell_single_quote(script)));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "shop-20261218-141500.sql.gz");
}

}  // namespace
}  // namespace quarn::databases
