/*
 * Pins the shell text that runs cron jobs on demand and that reads, writes and backs up crontabs,
 * along with the checks on user names and paths that go into it. Nothing is executed; the tests
 * compare strings, so a change in quoting or order shows up as a failure. A job script is the
 * prefix, the environment, the job's own assignments, its shell with the command, and the suffix,
 * in that order. Running as another user wraps such a script for runuser or su.
 */
#include "core/modules/cron/scripts.hpp"

#include <gtest/gtest.h>

namespace quarn::cron {
namespace {

// Finds the home directory of the account that runs the script and falls back to / when the lookup
// gives nothing. The raw string needs its sh delimiter because the text itself contains a
// parenthesis followed by a quote.
constexpr std::string_view prefix =
    R"sh(h=$(getent passwd "$(id -un)" | cut -d: -f6); cd "${h:-/}" 2>/dev/null; )sh";
// env -i empties the environment, so the job sees these few variables and not those of the login
// session. The job's own assignments are appended after them, and env lets the later one win, as
// with SHELL below.
constexpr std::string_view env_defaults =
    R"sh(env -i HOME="${h:-/}" LOGNAME="$(id -un)" USER="$(id -un)" PATH=/usr/bin:/bin SHELL=/bin/sh)sh";
// The status is saved first because printf would overwrite $?; the script then exits with the
// job's own status.
constexpr std::string_view suffix = R"sh(; rc=$?; printf '%s\n' "[exit status $rc]"; exit $rc)sh";

CronJob job(std::string command, std::vector<std::pair<std::string, std::string>> env = {}) {
  CronJob j;
  j.command = std::move(command);
  j.environment = std::move(env);
  return j;
}

TEST(CronRunScripts, FixedTextsHaveTheirLengths) {
  EXPECT_EQ(prefix.size(), 72u);
  EXPECT_EQ(suffix.size(), 52u);
}

TEST(CronRunScripts, PercentRule) {
  struct Case {
    const char* command;
    const char* run;
    std::optional<std::string> input;
  };
  // The first unescaped % ends the command, and the rest becomes its input with further % signs as
  // line breaks and a final newline. An escaped \% turns into a plain %, while other backslashes
  // stay. x% yields a single newline as input, which differs from having no input.
  const Case cases[] = {
      {"date +\\%F", "date +%F", std::nullopt},
      {"mail -s hi root%one%two", "mail -s hi root", "one\ntwo\n"},
      {"a\\b", "a\\b", std::nullopt},
      {"end\\", "end\\", std::nullopt},
      {"x%", "x", "\n"},
  };
  for (const auto& c : cases) {
    auto split = split_percent(c.command);
    EXPECT_EQ(split.command, c.run) << c.command;
    EXPECT_EQ(split.input, c.input) << c.command;
  }
  // The logged form is the command part alone, trimmed and with \% resolved.
  EXPECT_EQ(logged_command(" backup.sh % arg"), "backup.sh");
  EXPECT_EQ(logged_command("date +\\%F"), "date +%F");
}

TEST(CronRunScripts, JobAsItsUser) {
  auto own = build_run_as_script(job("echo hi"), "alice", "alice");
  EXPECT_FALSE(own.needs_root);
  // Without percent input the job reads from /dev/null, so a command that waits for input gets end
  // of file at once.
  EXPECT_EQ(own.script, std::string(prefix) + std::string(env_defaults) +
                            " '/bin/sh' -c 'echo hi' </dev/null" + std::string(suffix));
  auto root_own = build_run_as_script(job("x"), "root", "root");
  EXPECT_FALSE(root_own.needs_root);
  // Root privileges are needed here, but they already make the script run as root, so no switch of
  // user follows.
  auto as_root = build_run_as_script(job("x"), "root", "alice");
  EXPECT_TRUE(as_root.needs_root);
  EXPECT_EQ(as_root.script.find("runuser"), std::string::npos);

  // The input is it's plus a newline, passed through printf '%s' so that percent signs and
  // backslashes in it are not interpreted. The apostrophe closes the quoted string, appears
  // escaped and opens it again.
  auto with_input = build_run_as_script(
      job("cat%it's", {{"SHELL", "/bin/bash"}, {"X", "a b"}}), "alice", "alice");
  EXPECT_EQ(with_input.script, std::string(prefix) + "printf '%s' 'it'\\''s\n' | " +
                                   std::string(env_defaults) +
                                   " SHELL='/bin/bash' X='a b' '/bin/bash' -c 'cat'" +
                                   std::string(suffix));
  // An empty SHELL is still handed to the job, but /bin/sh has to run it.
  auto empty_shell = build_run_as_script(job("x", {{"SHELL", ""}}), "a", "a");
  EXPECT_NE(empty_shell.script.find(" SHELL='' '/bin/sh' -c 'x'"), std::string::npos);

  auto other = build_run_as_script(job("id"), "bob", "alice");
  EXPECT_TRUE(other.needs_root);
  EXPECT_TRUE(other.script.starts_with(
      "if command -v runuser >/dev/null 2>&1; then runuser -u 'bob' -- sh -c '"));
  EXPECT_NE(other.script.find("; else su -s /bin/sh 'bob' -c '"), std::string::npos);
  EXPECT_TRUE(other.script.ends_with("; fi"));
  EXPECT_EQ(build_run_script_command("/etc/cron.daily/x"),
            "cd / && '/etc/cron.daily/x'" + std::string(suffix));
}

TEST(CronRunScripts, UserNamesAndScriptPaths) {
  for (const char* good : {"alice", "www-data", "a.b_c$", "Z9"}) EXPECT_TRUE(valid_user_name(good)) << good;
  // A leading dash would be taken for an option by the commands that receive the name.
  for (const char* bad : {"", "-rf", "a b", "a/b", "ä", "a'b"}) EXPECT_FALSE(valid_user_name(bad)) << bad;
  for (const char* good : {"/etc/cron.daily/logrotate", "/etc/cron.hourly/x", "/etc/cron.d/php"})
    EXPECT_TRUE(is_periodic_script_path(good)) << good;
  // A matching prefix is not enough: .. could lead out of the directory, and an empty component or
  // a missing leading slash is refused as well.
  for (const char* bad : {"/etc/cron.daily/../../usr/bin/x", "/etc/cron.daily//x", "/etc/cron",
                          "/usr/bin/x", "/etc/cron.daily/..", "etc/cron.daily/x"})
    EXPECT_FALSE(is_periodic_script_path(bad)) << bad;
}

TEST(CronCrontabFiles, PathCheckAndTags) {
  for (const char* good : {"/etc/crontab", "/etc/cron.d/php", "/etc/cron.d/my_jobs-2"})
    EXPECT_TRUE(check_system_crontab_path(good)) << good;
  // One character over the limit; 64 are accepted below.
  const std::string long_name = "/etc/cron.d/" + std::string(65, 'a');
  for (std::string bad : {std::string("/etc/cron.d/backup.conf"), std::string("/etc/cron.d/"),
                          std::string("/etc/cron.d/a/b"), std::string("/etc/cron.daily/x"),
                          std::string("/var/spool/cron/root"), long_name}) {
    auto result = check_system_crontab_path(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), bad +
                                  " is not a system crontab Quarn can write. Files in /etc/cron.d "
                                  "may only use letters, digits, - and _ in their name, otherwise "
                                  "cron ignores them.");
  }
  EXPECT_TRUE(check_system_crontab_path("/etc/cron.d/" + std::string(64, 'a')));
  EXPECT_EQ(crontab_backup_tag({Target::mine, ""}, "deploy"), "user-deploy");
  // Characters that do not belong in a file name become underscores, the leading slash of a path
  // included.
  EXPECT_EQ(crontab_backup_tag({Target::user, "x+y.z"}, "me"), "user-x_y.z");
  EXPECT_EQ(crontab_backup_tag({Target::file, "/etc/cron.d/php"}, "me"), "file_etc_cron.d_php");
  EXPECT_EQ(crontab_backup_tag({Target::file, "/etc/crontab"}, "me"), "file_etc_crontab");
}

TEST(CronCrontabFiles, ReadAndWriteCommands) {
  EXPECT_EQ(crontab_read_command({Target::mine, ""}), "LC_ALL=C crontab -l");
  EXPECT_EQ(crontab_read_command({Target::user, "a b"}), "LC_ALL=C crontab -l -u 'a b'");
  EXPECT_EQ(crontab_read_command({Target::file, "/etc/crontab"}), "LC_ALL=C cat -- '/etc/crontab'");
  const auto user = crontab_write_command({Target::user, "o'brien"}, "o'brien", 12);
  EXPECT_NE(user.find("LC_ALL=C crontab -u 'o'\\''brien' \"$qn_wt\""), std::string::npos);
  EXPECT_NE(user.find("qn_take '' 12 && "), std::string::npos);
  const auto file = crontab_write_command({Target::file, "/etc/crontab"}, std::nullopt, 5);
  EXPECT_NE(file.find("[ -d '/etc' ] ||"), std::string::npos);
  EXPECT_NE(file.find("qn_take '/etc/crontab' 5 && "), std::string::npos);
  EXPECT_NE(file.find("&& qn_put 644 root:root || exit"), std::string::npos);
  // The time and the shell's process id in the name keep two backups made in the same second
  // apart. The listing is newest first and limited to this tag.
  const auto backup = crontab_backup_script({Target::mine, ""}, "deploy", 7);
  EXPECT_NE(backup.find("f=\"$d/user-deploy__$(date +%Y%m%d-%H%M%S)-$$.cron\""), std::string::npos);
  EXPECT_NE(backup.find("ls -1t \"$d\"/user-deploy__*.cron"), std::string::npos);
  EXPECT_NE(backup.find("qn_take \"$f\" 7 && qn_put 600 && "), std::string::npos);
}

}  // namespace
}  // namespace quarn::cron
