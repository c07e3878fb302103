#include "core/modules/backups/scripts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/test_env.hpp"

namespace quarn::backups {
namespace {

// The weekday is not set, as a daily schedule doesn't use it.
Plan plan_of(BackupKind kind, std::string target) {
  Plan plan;
  plan.id = "ab12cd34";
  plan.name = "Website files";
  plan.kind = kind;
  plan.target = std::move(target);
  plan.frequency = BackupFrequency::daily;
  plan.hour = 3;
  plan.minute = 5;
  plan.keep = 7;
  return plan;
}

// The line of the job script that runs the dump.
std::string dump_line(const Plan& plan) {
  // The job script must contain "if ( ", and its first occurrence must be the dump. Without it
  // find returns npos and substr throws std::out_of_range.
  const std::string script = build_backup_script(plan);
  const auto start = script.find("if ( ");
  return script.substr(start, script.find('\n', start) - start);
}

// `sh -n` on the text: the generated scripts must at least parse.
bool parses(const std::string& script) {
  test::TempDir dir;
  const std::string path = dir.path() + "/s.sh";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before dash
  // reads it.
  std::ofstream(path) << script;
  // With -n dash reads the script without running it. A missing dash also gives a nonzero status
  // and so counts as a failure.
  return std::system(("dash -n " + path).c_str()) == 0;
}

TEST(BackupScripts, JobScriptOfAFolderPlan) {
  Plan plan = plan_of(BackupKind::folder, "/var/www");
  plan.remote = "  b2:bucket/server ";
  const std::string script = build_backup_script(plan);
  EXPECT_EQ(script, test::read_fixture("backups/job_folder.sh"));
  // The job script ends without a newline, so code that appends to it must add one.
  EXPECT_FALSE(script.ends_with('\n'));
  EXPECT_TRUE(parses(script));
}

TEST(BackupScripts, DumpLines) {
  const std::string tail =
      R"( > "$DIR/.dump-$$.sql" && gzip -c "$DIR/.dump-$$.sql" > "$PART"; rc=$?; rm -f "$DIR/.dump-$$.sql"; [ $rc -eq 0 ] ) 2>"$LOG"; then)";
  const std::string mysql =
      "if ( $(command -v mariadb-dump || command -v mysqldump) --single-transaction --quick "
      "--routines --events ";
  const std::pair<Plan, std::string> cases[] = {
      {plan_of(BackupKind::folder, "/"), R"(if ( qu=; tar --version 2>/dev/null | grep -q GNU && qu=--no-unquote; tar -czf "$PART" $qu -C / -- '.' ) 2>"$LOG"; then)"},
      {plan_of(BackupKind::folder, "/var/www/"),
       R"(if ( qu=; tar --version 2>/dev/null | grep -q GNU && qu=--no-unquote; tar -czf "$PART" $qu -C / -- 'var/www/' ) 2>"$LOG"; then)"},
      {plan_of(BackupKind::folder, "/-x"), R"(if ( qu=; tar --version 2>/dev/null | grep -q GNU && qu=--no-unquote; tar -czf "$PART" $qu -C / -- '-x' ) 2>"$LOG"; then)"},
      {plan_of(BackupKind::folder, "/srv/it's @EXT@"),
       R"(if ( qu=; tar --version 2>/dev/null | grep -q GNU && qu=--no-unquote; tar -czf "$PART" $qu -C / -- 'srv/it'\''s @EXT@' ) 2>"$LOG"; then)"},
      {plan_of(BackupKind::mysql, "  "), mysql + "--all-databases" + tail},
      {plan_of(BackupKind::mysql, "shop\u3000blog"), mysql + "--databases -- 'shop' 'blog'" + tail},
      {plan_of(BackupKind::postgresql, ""),
       "if ( su postgres -s /bin/sh -c 'cd /tmp && pg_dumpall'" + tail},
      {plan_of(BackupKind::postgresql, " wp$prod "),
       "if ( su postgres -s /bin/sh -c 'cd /tmp && pg_dump -- '\\''wp$prod'\\'''" + tail},
      {plan_of(BackupKind::postgresql, "a b"),
       "if ( su postgres -s /bin/sh -c 'cd /tmp && pg_dump --create -- '\\''a'\\'' && pg_dump "
       "--create -- '\\''b'\\'''" + tail},
  };
  for (const auto& [plan, line] : cases) {
    EXPECT_EQ(dump_line(plan), line) << plan.target;
    EXPECT_TRUE(parses(build_backup_script(plan))) << plan.target;
  }
}

TEST(BackupScripts, PlaceholdersOfOtherFields) {
  Plan plan = plan_of(BackupKind::mysql, "");
  // A newline in the name would end the comment line and leave the rest to run as a command, so it
  // becomes a space.
  plan.name = "Shop\n@DIR@ !";
  plan.keep = 0;
  const std::string script = build_backup_script(plan);
  EXPECT_NE(script.find("# Managed by Quarn: backup plan ab12cd34 (Shop @DIR@ !). Edit it in Quarn.\n"),
            std::string::npos);
  EXPECT_NE(script.find(R"(FILE="$DIR/shop-dir-$STAMP.sql.gz")"), std::string::npos);
  // tail -n +2 starts at the second line, so one entry is still spared when keep is 0.
  EXPECT_NE(script.find("| tail -n +2 |"), std::string::npos);
  // An empty remote leaves [ -n '' ], which is false, so the guarded step is skipped.
  EXPECT_NE(script.find("if [ \"$status\" = ok ] && [ -n '' ]; then"), std::string::npos);
  plan.name = "";
  EXPECT_NE(build_backup_script(plan).find(R"(FILE="$DIR/backup-$STAMP.sql.gz")"), std::string::npos);
}

TEST(BackupScripts, InstallAndRemoval) {
  Plan plan = plan_of(BackupKind::folder, "/var/www");
  plan.name = "it's \"files\"";
  const std::string install = build_install_script(plan);
  EXPECT_EQ(install, test::read_fixture("backups/install_folder.sh"));
  EXPECT_TRUE(parses(install));
  // The $ after the id anchors the crontab tag, so removing "ab" leaves a plan "abc" alone.
  // DELETED is printed after both checks, each of which exits 1 if something is left.
  EXPECT_EQ(build_removal_script("ab", false),
            "( crontab -l 2>/dev/null | grep -v -e '# quarn-backup:ab$' || true ) | crontab -\n"
            "rm -f /etc/quarn/backups/ab.json /usr/local/lib/quarn/backup-ab.sh\n"
            "true\n"
            "if crontab -l 2>/dev/null | grep -q -e '# quarn-backup:ab$'; then echo 'The plan is "
            "still in the crontab.' >&2; exit 1; fi\n"
            "if [ -e /etc/quarn/backups/ab.json ] || [ -e /usr/local/lib/quarn/backup-ab.sh ]; then "
            "echo 'The plan files could not be removed.' >&2; exit 1; fi\n"
            "echo DELETED\n");
  // With true the archive directory is deleted as well and joins the final check.
  const std::string removal = build_removal_script("ab", true);
  EXPECT_NE(removal.find("\nrm -rf '/var/backups/quarn/plans/ab'\n"), std::string::npos);
  EXPECT_NE(removal.find(" || [ -e '/var/backups/quarn/plans/ab' ]; then"), std::string::npos);
  EXPECT_TRUE(parses(removal));
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The download's copy run by dash in a folder of its own: a copy, cp's words for a missing archive,
// and the program's sentence for a full temporary folder (a cp that fails as a full disk makes it).
TEST(BackupScripts, DownloadCopySaysWhatHappened) {
  test::TempDir dir;
  std::ofstream(dir.path() + "/x.tar.gz") << "archive";
  std::filesystem::create_directory(dir.path() + "/full");
  std::ofstream(dir.path() + "/full/cp")
      << "#!/bin/sh\nprintf \"cp: error writing '%s': No space left on device\\n\" \"$3\" >&2\nexit 1\n";
  std::filesystem::permissions(dir.path() + "/full/cp", std::filesystem::perms::owner_all);
  const std::string me = output_of("id -un");
  struct Case {
    std::string path_prefix;
    std::string source;
    std::string out;
  } cases[] = {
      {"", dir.path() + "/x.tar.gz", "OK\n"},
      {"", dir.path() + "/gone.tar.gz", "cp: cannot stat '" + dir.path() + "/gone.tar.gz': No such file or directory\n"},
      {dir.path() + "/full:", dir.path() + "/x.tar.gz",
       "The archive was not downloaded: the server's temporary folder /tmp is full.\n"},
  };
  for (const auto& c : cases) {
    const std::string copy = dir.path() + "/copy";
    std::filesystem::remove(copy);
    std::ofstream(dir.path() + "/s.sh") << build_download_copy_script(c.source, copy, me.substr(0, me.size() - 1));
    const std::string out = output_of("PATH='" + c.path_prefix + "'\"$PATH\" dash " + dir.path() + "/s.sh 2>&1");
    EXPECT_EQ(out, c.out) << c.source;
    EXPECT_EQ(std::filesystem::exists(copy), c.out == "OK\n");
  }
}

TEST(BackupScripts, DownloadAndRun) {
  EXPECT_EQ(build_download_cleanup_script("/tmp/quarn-dl-1-x"), "rm -f -- '/tmp/quarn-dl-1-x'");
  EXPECT_EQ(build_run_command("ab"),
            "/usr/local/lib/quarn/backup-ab.sh && cat /var/backups/quarn/plans/ab/last.json");
  EXPECT_TRUE(parses(std::string(backup_listing_script())));
}

}  // namespace
}  // namespace quarn::backups
