// The rotation survey reader, the log tasks and their size check.
#include <gtest/gtest.h>

#include "core/modules/logs/rotation.hpp"
#include "core/store/backup_envelope.hpp"

namespace quarn::logs {
namespace {

// Names travel as base64, so a "|" or a line break in a path cannot split a record.
std::string b64(std::string_view text) {
  return store::encode_base64_text(text);
}

TEST(RotationSurvey, ReadsRecordsAndNeedsTheEndRecord) {
  const std::string odd = "/var/log/app/x\nBIG|9|" + b64("/etc/shadow") + "\nEND|1";
  // A rule record holds its file, paths, frequency, rotate count, compress flag and maximum size.
  // The one for /etc/x has only a blank as paths and is dropped, leaving two rules. Paths are
  // split at runs of blanks and tabs, so " /a  /b\t/c" gives three. VARLOG|x does not read, and
  // the later record supplies the value.
  const std::string out =
      "HAS|1\nFILE|" + b64("/etc/logrotate.conf") + "\nFILE|" + b64("/etc/logrotate.d/nginx") +
      "\nRULE|" + b64("/etc/logrotate.d/nginx") + "|" + b64(" /var/log/nginx/*.log") +
      "|daily|14|1|\nRULE|" + b64("/etc/x") + "|" + b64(" ") + "|weekly|4|0|\nRULE|" +
      b64("/etc/y") + "|" + b64(" /a  /b\t/c") + "|||0|100M\n" +
      "VARLOG|x\nVARLOG|2048\nBIG|3000|" + b64("/var/log/big file.log") + "\nBIG|n/a|" + b64(odd) +
      "\nJOURNAL|8.0M\nLAST|2026-12-17 06:25:01\nEND|1\n";
  auto o = parse_rotation_survey(out);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->has_logrotate);
  EXPECT_EQ(o->files.size(), 2u);
  ASSERT_EQ(o->rules.size(), 2u);
  EXPECT_EQ(o->rules[0].file, "/etc/logrotate.d/nginx");
  EXPECT_EQ(o->rules[0].paths, (std::vector<std::string>{"/var/log/nginx/*.log"}));
  EXPECT_EQ(o->rules[0].frequency, "daily");
  EXPECT_EQ(o->rules[0].rotate, "14");
  EXPECT_TRUE(o->rules[0].compress);
  EXPECT_EQ(o->rules[1].paths, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(o->rules[1].maxsize, "100M");
  EXPECT_FALSE(o->rules[1].compress);
  // Sizes arrive in units of 1024 bytes, so 2048 becomes 2097152 bytes.
  EXPECT_EQ(o->var_log_bytes, 2048.0 * 1024);
  ASSERT_EQ(o->big_files.size(), 2u);
  EXPECT_EQ(o->big_files[0].path, "/var/log/big file.log");
  EXPECT_EQ(o->big_files[0].bytes, 3000.0 * 1024);
  EXPECT_EQ(o->big_files[1].path, odd) << "a log file's name is a name, whatever it holds";
  // A size that is no number gives 0, but the file stays in the list.
  EXPECT_EQ(o->big_files[1].bytes, 0.0);
  EXPECT_EQ(o->journal_usage, "8.0M");
  EXPECT_EQ(o->last_run, "2026-12-17 06:25:01");

  // The end is a record of its own: a path holding it does not count, and a name that does not
  // read leaves the survey unread rather than short of it.
  EXPECT_FALSE(parse_rotation_survey("HAS|1\nFILE|" + b64("/etc/logrotate.d/x\nEND|1") + "\n"));
  EXPECT_FALSE(parse_rotation_survey("FILE|/etc/not-base64\nEND|1\n"));
  // A rule record with two fields instead of six fails the whole survey, not just that rule.
  EXPECT_FALSE(parse_rotation_survey("RULE|" + b64("/etc/z") + "|short\nEND|1\n"));
  EXPECT_FALSE(parse_rotation_survey("Timed out after 60s"));
  // The end record alone is a complete survey, even without a final line break; what it leaves out
  // keeps its default.
  auto bare = parse_rotation_survey("END|1");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_logrotate);
  EXPECT_TRUE(bare->rules.empty());
}

TEST(LogTasks, ActionsAndSizes) {
  auto vacuum = log_task("vacuum", "1G");
  ASSERT_TRUE(vacuum);
  EXPECT_EQ(vacuum->title, "Shrink the journal to 1G");
  EXPECT_EQ(vacuum->command, "journalctl --vacuum-size=1G");
  // The check is on the form of the size, not the amount, so zero passes.
  EXPECT_TRUE(log_task("vacuum", "0K"));
  EXPECT_TRUE(log_task("vacuum", "500M"));
  // A size is whole digits and one capital unit letter. Small letters, fractions, a missing
  // number, a second letter, T and a leading blank are refused.
  for (const char* bad : {"1g", "1.5G", "G", "", "1GB", "1T", " 1G"})
    EXPECT_EQ(log_task("vacuum", bad).error(), "Enter a size like 500M or 1G.") << bad;
  // A missing size gets the same message as a malformed one.
  EXPECT_EQ(log_task("vacuum", std::nullopt).error(), "Enter a size like 500M or 1G.");
  // Action names are case-sensitive. Rotate and install, unlike vacuum, work without a size.
  EXPECT_EQ(log_task("Rotate", std::nullopt).error(), "Unknown action.");
  EXPECT_EQ(log_task("rotate", std::nullopt)->title, "Rotate logs now");
  EXPECT_EQ(log_task("install", std::nullopt)->title, "Install logrotate");
}

}  // namespace
}  // namespace quarn::logs
