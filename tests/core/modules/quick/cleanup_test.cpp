// The disk-cleanup scan parser (output captured from the test host and single lines) and the
// deletion script built from a selection.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/strict_reader.hpp"
#include "core/modules/quick/cleanup.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::quick {
namespace {

TEST(CleanupScan, CapturedAndSingleLines) {
  const auto root = parse_cleanup_scan(test::read_fixture("quick/cleanup_scan_root.txt"), 0);
  EXPECT_TRUE(root.complete);
  EXPECT_TRUE(root.scanned_as_root);
  EXPECT_EQ(root.cache_manager, "apt");
  EXPECT_EQ(root.cache_size, 32768.0);
  EXPECT_EQ(root.journal_size, 8388608.0);
  EXPECT_EQ(root.rotated_count, 1u);
  EXPECT_EQ(root.free_bytes, 8426528768.0);
  // 47988 in all; the 8388608 bytes of journal are left out.
  EXPECT_EQ(root.estimate, 32768.0 + 15220.0);
  EXPECT_FALSE(parse_cleanup_scan(test::read_fixture("quick/cleanup_scan_user.txt"), 7).scanned_as_root);

  const auto s = parse_cleanup_scan(
      "CACHE|yum|100\nORPHAN|linux-modules-6.8.0-31-generic|10\nORPHAN|kernel-core|20\n"
      "ORPHAN|libkernel|30\nJOURNAL|\nROTATED|5|2\nTMP|7|3\nUCACHE|1000\n"
      "DOCKER|Images|1.2GB|800MB (66%)\nDOCKER|Volumes|0B\nDOCKER|Containers|0B|0B\nEND|1\n",
      5000);
  // The 5000 days asked for are capped at 3650, and the scan script built at the end of this test
  // has the same cap, so both agree on what is old.
  EXPECT_EQ(s.tmp_days, 3650u);
  EXPECT_EQ(s.cache_manager, "yum");
  ASSERT_EQ(s.orphans.size(), 3u);
  // A kernel package is known by how its name begins: libkernel contains the word but doesn't
  // start with it.
  EXPECT_TRUE(s.orphans[0].is_kernel);
  EXPECT_TRUE(s.orphans[1].is_kernel);
  EXPECT_FALSE(s.orphans[2].is_kernel);
  EXPECT_EQ(s.orphan_size, 60.0);
  // A journal line without a number means the size is unknown, which isn't the same as 0.
  EXPECT_FALSE(s.journal_size);
  EXPECT_EQ(s.estimate, 60.0 + 100 + 5 + 7);  // neither journal nor user caches
  // The Volumes line lacks its last column and is dropped, while Containers with 0B is complete
  // and stays.
  ASSERT_EQ(s.docker.size(), 2u);
  EXPECT_EQ(s.docker[0], (std::vector<std::string>{"Images", "1.2GB", "800MB (66%)"}));
  EXPECT_NE(cleanup_scan_script(5000).find("DAYS=3650\n"), std::string::npos);
}

CleanupSelection nothing() { return {}; }

TEST(CleanupScript, SelectionAndLimits) {
  CleanupScan apt;
  apt.cache_manager = "apt";
  apt.tmp_days = 9;
  auto journal = nothing();
  journal.journal = true;
  journal.journal_limit = "size:500";
  auto script = cleanup_script(journal, apt);
  ASSERT_TRUE(script);
  // F keeps the first failing code and lets later steps run. The journal is rotated first because
  // vacuuming removes only archived files. df counts blocks of 1024 bytes, hence the factor, and
  // sync runs before the second reading so that freed space shows up in it.
  EXPECT_EQ(*script,
            "export LC_ALL=C DEBIAN_FRONTEND=noninteractive\n"
            "F=0; failed() { [ \"$F\" -ne 0 ] || F=$1; }\n"
            "B=$(df -Pk / | awk 'NR==2{print $4}')\n"
            "echo '== System journal'\n"
            "journalctl --rotate >/dev/null 2>&1; journalctl --vacuum-size=500M 2>&1 || failed $?\n"
            "sync; A=$(df -Pk / | awk 'NR==2{print $4}')\n"
            "echo \"QUARN_FREED|$(( (A - B) * 1024 ))\"\n"
            "exit $F");
  // The unit must be exactly size or days with a number that fits: 4294967296 is 2 to the power of
  // 32, one too many. The limit is checked only if the journal is selected, so a bad one does no
  // harm otherwise.
  for (const char* bad : {"size:", "size:-5", "week:2", "sizes:5", "size:abc", "size:+", "days:4294967296"}) {
    journal.journal_limit = bad;
    EXPECT_EQ(cleanup_script(journal, apt).error(), "Invalid journal limit.") << bad;
    auto off = journal;
    off.journal = false;
    EXPECT_TRUE(cleanup_script(off, apt)) << bad;
  }
  // The plus sign is read as part of the number and doesn't reach the command.
  journal.journal_limit = "size:+5";
  EXPECT_NE(cleanup_script(journal, apt)->find("--vacuum-size=5M"), std::string::npos);
  journal.journal_limit = "days:30";
  EXPECT_NE(cleanup_script(journal, apt)->find("--vacuum-time=30d"), std::string::npos);

  // Orphans only when the scan found some; the day limit is the scan's.
  auto most = nothing();
  most.cache = most.orphans = most.tmp = true;
  const auto without_orphans = *cleanup_script(most, apt);
  EXPECT_NE(without_orphans.find("apt-get clean || failed $?"), std::string::npos);
  EXPECT_EQ(without_orphans.find("autoremove"), std::string::npos);
  EXPECT_NE(without_orphans.find("-mtime +9 "), std::string::npos);
  // One orphan in the scan is enough to add the step, and the package manager then works out the
  // set itself.
  apt.orphans.push_back({"old", 1, false});
  EXPECT_NE(cleanup_script(most, apt)->find("apt-get -y autoremove --purge"), std::string::npos);
  // Without a known cache manager the selected cache step is left out, and the script is still
  // built.
  CleanupScan none;
  EXPECT_EQ(cleanup_script(most, none)->find("clean"), std::string::npos);
}

TEST(CleanupScript, FailedStepFailsTheRunAfterReportingWhatWasFreed) {
  CleanupScan apt;
  apt.cache_manager = "apt";
  auto selection = nothing();
  selection.cache = selection.rotated = true;
  const auto script = *cleanup_script(selection, apt);
  // Stand-ins for the tools on PATH: apt-get fails as with its lock held, find and df work.
  const quarn::test::TempDir dir;
  const std::string bin = dir.path() + "/cleanup-bin";
  std::filesystem::create_directories(bin);
  // Writes an executable shell script. The ASSERT inside leaves only this lambda, not the test,
  // and compiles because the lambda returns nothing.
  auto tool = [&](const char* name, const char* body) {
    const auto path = bin + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs((std::string("#!/bin/sh\n") + body + "\n").c_str(), f);
    std::fclose(f);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  // Exit code 100 has to come out as the exit code of the whole script.
  tool("apt-get", "echo 'E: Could not get lock' >&2; exit 100");
  tool("find", "exit 0");
  tool("sync", "exit 0");
  // Both readings see 40 in the fourth column of the second line, so the freed space is (40 - 40)
  // x 1024 = 0 whatever the real disk does.
  tool("df", "printf 'h\\nx 1 2 40 x /\\n'");
  const std::string path = bin + "/cleanup.sh";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::string out;
  FILE* pipe = popen(("PATH=" + bin + ":/usr/bin:/bin sh " + path + " 2>&1; echo \"EXIT $?\"").c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  // The report still appears although the first step failed.
  EXPECT_NE(out.find("QUARN_FREED|0"), std::string::npos) << out;
  // The rotated-files step succeeds after the failure and must not reset the code to 0.
  EXPECT_NE(out.find("EXIT 100"), std::string::npos) << out;
}

TEST(CleanupSelection, AllSevenKeysRequired) {
  auto read = [](const char* text) {
    return cleanup_selection_from_json(json::to_document(nlohmann::json::parse(text)));
  };
  const auto full = read(R"({"cache":true,"orphans":false,"journal":true,"journalLimit":"days:7",)"
                         R"("rotated":false,"tmp":true,"userCaches":false})");
  // Flags set to false are still given; the copy below differs only in leaving userCaches out,
  // which is refused and not read as false.
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->journal);
  EXPECT_EQ(full->journal_limit, "days:7");
  const auto missing = read(R"({"cache":true,"orphans":false,"journal":true,"journalLimit":"days:7",)"
                            R"("rotated":false,"tmp":true})");
  ASSERT_FALSE(missing);
  // The error has to name the missing key.
  EXPECT_NE(missing.error().find("userCaches"), std::string::npos);
}

}  // namespace
}  // namespace quarn::quick
