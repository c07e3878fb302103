// The rules of the transfer engine that need no server: which remote names may become local
// ones, the last name of a local path, the progress throttle and the move-name check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/modules/files/copy_between.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/modules/files/transfer_items.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::files {
namespace {

// Pins the local decisions of a transfer: how a staging path is rewritten to the path the user
// asked for, which names and move targets are refused, when progress is passed on, and how a
// private staging folder is made. The name and path checks compare string functions with expected
// values; the readable check runs a generated script as another user, and the staging tests touch
// the real file system. The move checks return an empty optional when the move may go ahead, and a
// sentence to show when it may not.
TEST(TransferRules, StagingPathsToldAsTheUsersOwn) {
  struct Case {
    std::string text, told;
  };
  const std::string from = "/tmp/.quarn-dl-ab12/etc";
  for (const auto& c :
       std::vector<Case>{{from, "/etc"},
                         {from + "/ssl/private", "/etc/ssl/private"},
                         {from + ": Permission denied: x", "/etc: Permission denied: x"},
                         // the engine's own sentences name the path before a space
                         {from + " is a FIFO, socket or device, not a file or folder, so it is not copied.",
                          "/etc is a FIFO, socket or device, not a file or folder, so it is not copied."},
                         {from + "x/y", from + "x/y"},  // another name that only starts alike
                         {"Cancelled", "Cancelled"},
                         {"/srv" + from, "/srv" + from}}) {  // only at the start
    EXPECT_EQ(with_path_prefix(c.text, from, "/etc"), c.told) << c.text;
  }
  TransferHandle handle;
  handle.note_skipped(from + "/link");
  handle.note_skipped("/home/me/other");
  // Both notes go in first, because the rename works on what has been recorded: /link keeps its
  // tail under /etc, and the path outside staging stays as it was.
  handle.rename_skipped(from, "/etc");
  EXPECT_EQ(handle.skipped(), (std::vector<std::string>{"/etc/link", "/home/me/other"}));
}

// The check runs where BusyBox's find is the only find (it has no -readable), as a user that
// cannot read one file of the tree; as root it would read everything.
TEST(TransferRules, ReadableCheckWithBusyBoxsFind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as nobody";
  test::TempDir dir;
  const std::string tree = dir.path() + "/tree";
  std::filesystem::create_directories(tree + "/sub");
  std::ofstream(tree + "/sub/open") << "x";
  std::ofstream(tree + "/closed") << "x";
  // nobody must be able to enter the scratch folder, or the checks would fail for that reason
  // instead of the file's mode.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string bin = dir.path() + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/usr/bin/busybox", bin + "/find");
  std::filesystem::create_symlink("/usr/bin/busybox", bin + "/head");
  std::filesystem::permissions(bin, std::filesystem::perms::all);
  auto check = [&](const std::string& path) {
    // bin comes first in PATH, so find and head lead to BusyBox. The stream is a temporary, closed
    // at the end of the statement, so the script is complete on disk before su starts it.
    std::ofstream(dir.path() + "/s.sh") << "PATH=" << bin << ":/usr/bin:/bin\n" << readable_check_script(path) << "\n";
    std::filesystem::permissions(dir.path() + "/s.sh", std::filesystem::perms::all);
    // The result is the wait status of the command: 0 only when the script ended with status 0.
    return std::system(("su -s /bin/sh nobody -c 'busybox sh " + dir.path() + "/s.sh' 2>/dev/null").c_str());
  };
  // The test runs as root, which owns the file, so owner_read leaves nobody without access.
  std::filesystem::permissions(tree + "/closed", std::filesystem::perms::owner_read);
  EXPECT_NE(check(tree), 0) << "a file below that nobody cannot read";
  EXPECT_NE(check(tree + "/closed"), 0);
  // Only the tree asked about counts: closed lies beside sub, not below it.
  EXPECT_EQ(check(tree + "/sub"), 0);
  std::filesystem::permissions(tree + "/closed", std::filesystem::perms::all);
  EXPECT_EQ(check(tree), 0);
}

TEST(TransferRules, SafeLocalNames) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    bool safe;
  };
  // A colon is refused after one ASCII letter, as in C: or c:x, since that reads as a Windows
  // drive; 1:x and é: pass. The s suffix keeps the NUL in the name.
  for (const auto& c : std::vector<Case>{{"report.pdf", true},
                                         {"", false},
                                         {".", false},
                                         {"..", false},
                                         {"...", true},
                                         {"a/b", false},
                                         {"a\\b", false},
                                         {"a\0b"s, false},
                                         {"C:", false},
                                         {"c:x", false},
                                         {"1:x", true},
                                         {"a*?", true},
                                         {"é:", true}})
    EXPECT_EQ(is_safe_local_name(c.name), c.safe) << c.name;
}

TEST(TransferRules, LocalFileNames) {
  EXPECT_EQ(local_file_name("/data/report.pdf"), "report.pdf");
  EXPECT_EQ(local_file_name("/data/dir/"), "dir");
  EXPECT_EQ(local_file_name("/data/dir/."), "dir");
  EXPECT_EQ(local_file_name("/"), std::nullopt);
  // A path ending in .. has no last name of its own, while a trailing slash or /. is dropped
  // first.
  EXPECT_EQ(local_file_name("/data/.."), std::nullopt);
  EXPECT_EQ(local_file_name("rel"), "rel");
}

TEST(TransferRules, ProgressIsThrottled) {
  std::vector<uint64_t> sent;
  ProgressThrottle throttle([&](uint64_t n) { sent.push_back(n); });
  throttle(1);  // sooner than the interval after the start
  EXPECT_TRUE(sent.empty());
  // The sleep outlasts the interval, so 2 is sent; 3 follows at once and is held back, and 1 is
  // not sent later.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  throttle(2);
  throttle(3);
  EXPECT_EQ(sent, std::vector<uint64_t>{2});
}

TEST(TransferRules, MoveNamesMustDiffer) {
  // Names are compared without the folder and a trailing slash: x, y and c differ, but /a/x and
  // /b/x/ both give x.
  EXPECT_FALSE(check_move_names({"/a/x", "/b/y", "/c/"}));
  EXPECT_EQ(check_move_names({"/a/x", "/b/x/"}),
            "Two of the selected items have the same name, so they cannot be moved together.");
}

TEST(TransferRules, MoveTargetMustLieOutsideTheSources) {
  const std::string refusal = "An item cannot be moved into its own folder or into itself.";
  struct Case {
    std::vector<std::string> sources;
    std::string to_dir;
    bool refused;
  };
  // A target is refused when it equals a source's parent, the source itself, or a path below it.
  // The compare ends at a slash: /srv/dir2 is not under /srv/dir.
  const Case cases[] = {
      {{"/srv/a.txt"}, "/srv", true},         // its own folder
      {{"/srv/a.txt"}, "/srv//", true},       // trailing slashes stripped
      {{"/srv/dir/"}, "/srv/", true},         // source with a trailing slash
      {{"/srv/dir"}, "/srv/dir", true},       // into itself
      {{"/srv/dir"}, "/srv/dir/sub/", true},  // under itself
      {{"/a.txt"}, "/", true},                // root as the own folder
      {{"/x/y", "/srv/a"}, "/srv", true},     // any one of several sources
      {{"/srv/dir"}, "/srv/dir2", false},     // a sibling sharing a prefix
      {{"/srv/dir"}, "/srv/other", false},
      {{"/srv/dir/a"}, "/srv", false},        // the grandparent
  };
  for (const auto& c : cases) {
    const auto refused = check_move_target(c.sources, c.to_dir);
    EXPECT_EQ(refused, c.refused ? std::optional(refusal) : std::nullopt) << c.to_dir;
  }
}

TEST(TransferRules, StagingIsPrivateAndNew) {
  test::TempDir dir;
  auto staging = make_copy_staging(dir.path());
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_TRUE(staging->filename().string().starts_with("quarn-copy-"));
  EXPECT_EQ(staging->filename().string().size(), std::string("quarn-copy-").size() + 36);
  const auto perms = std::filesystem::status(*staging).permissions();
  // Masking with all leaves the nine permission bits; they must be exactly read, write and enter
  // for the owner.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  auto missing_parent = make_copy_staging("/proc/no-such-place");
  ASSERT_FALSE(missing_parent);
  EXPECT_TRUE(missing_parent.error().starts_with("Could not make a temporary folder: "));
}

// An unusable temporary folder is told in the copy's own sentence, not the library's exception.
TEST(TransferRules, StagingInAnUnusableTemporaryFolder) {
  test::TempDir dir;
  const std::string file = dir.path() + "/plain";
  std::ofstream(file) << "x";
  const char* saved = std::getenv("TMPDIR");
  // Copied before the first setenv, which may invalidate the pointer from getenv. After that,
  // saved tells only whether the variable was set.
  const std::string before = saved ? saved : "";
  const struct {
    std::string tmpdir, error;
  } cases[] = {
      {dir.path() + "/none", "Could not make a temporary folder: No such file or directory (os error 2)"},
      {file, "Could not make a temporary folder: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    auto staging = make_copy_staging_in_temp();
    ASSERT_FALSE(staging) << c.tmpdir;
    EXPECT_EQ(staging.error(), c.error);
  }
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto staging = make_copy_staging_in_temp();
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_EQ(staging->parent_path(), std::filesystem::path(dir.path()));
  if (saved) ::setenv("TMPDIR", before.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace quarn::files
