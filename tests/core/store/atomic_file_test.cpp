/*
 * Runs the file writers in real folders and judges them by what is left on disk: contents, modes,
 * links and the number of entries. write_file_atomic and write_json_atomic fill a neighbour with a
 * fixed name, rename it over the target and end with mode 0600. A path of the user's choosing goes
 * through write_user_file_atomic or move_user_file_into_place instead, which refuse devices, FIFOs
 * and sockets. Failures come back as values, and their texts are compared word for word.
 */
#include "core/store/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/test_env.hpp"

namespace quarn::store {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, TemporaryNames) {
  struct Case {
    const char* target;
    const char* extension;
    const char* temporary;
  };
  // The extension replaces what follows the last dot, so a.b.c becomes a.b.tmp, and a name without
  // a dot simply gains it. A leading dot belongs to the name, so .hidden is kept whole. Two
  // targets can share one temporary, as known_hosts and known_hosts.old do.
  const Case cases[] = {
      {"/d/servers.json", "json.tmp", "/d/servers.json.tmp"},
      {"/d/settings.json", "json.tmp", "/d/settings.json.tmp"},
      {"/d/known_hosts", "tmp", "/d/known_hosts.tmp"},
      {"/d/known_hosts.old", "tmp", "/d/known_hosts.tmp"},
      {"/d/a.b.c", "tmp", "/d/a.b.tmp"},
      {"/d/.hidden", "tmp", "/d/.hidden.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporary_path(c.target, c.extension).string(), c.temporary);
  }
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path target = fs::path(dir.path()) / "known_hosts";
  ASSERT_TRUE(write_file_atomic(target, "old line\n").has_value());
  ASSERT_TRUE(write_file_atomic(target, "new").has_value());
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "known_hosts.tmp"));

  const fs::path json = fs::path(dir.path()) / "servers.json";
  ASSERT_TRUE(write_json_atomic(json, "[]").has_value());
  EXPECT_EQ(read_file(json).value(), "[]");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(AtomicFile, DataFilesArePrivateToTheirUser) {
  test::TempDir dir;
  const fs::path json = fs::path(dir.path()) / "settings.json";
  // A temporary file that an earlier write left, and a file written before, both readable by all.
  ASSERT_TRUE(write_file_plain(json, "{}").has_value());
  fs::permissions(json, fs::perms(0644));
  ASSERT_TRUE(write_file_plain(fs::path(dir.path()) / "settings.json.tmp", "x").has_value());
  fs::permissions(fs::path(dir.path()) / "settings.json.tmp", fs::perms(0644));
  // A rename carries the temporary's mode to the target, and opening an existing file does not
  // change its mode. Reusing the stale 0644 temporary as it stands would leave settings.json
  // readable by others, so the mode has to be set afresh.
  ASSERT_TRUE(write_json_atomic(json, "[]").has_value());
  EXPECT_EQ(fs::status(json).permissions(), fs::perms(0600));
  const fs::path hosts = fs::path(dir.path()) / "known_hosts";
  ASSERT_TRUE(write_file_atomic(hosts, "line\n").has_value());
  EXPECT_EQ(fs::status(hosts).permissions(), fs::perms(0600));
  ASSERT_TRUE(write_file_plain(fs::path(dir.path()) / "db-connections.json", "[]").has_value());
  EXPECT_EQ(fs::status(fs::path(dir.path()) / "db-connections.json").permissions(), fs::perms(0600));
}

TEST(AtomicFile, AUserFileReplacesOnlyItsTarget) {
  test::TempDir dir;
  const fs::path target = fs::path(dir.path()) / "report.txt";
  // report.tmp is what temporary_path gives for report.txt with the extension tmp; a save through
  // that fixed name would destroy this file.
  const fs::path neighbour = fs::path(dir.path()) / "report.tmp";
  ASSERT_TRUE(write_file_plain(neighbour, "the user's own").has_value());
  ASSERT_TRUE(write_file_plain(target, std::string(100000, 'x')).has_value());
  fs::permissions(target, fs::perms(0644));
  ASSERT_TRUE(write_user_file_atomic(target, "short").has_value());
  EXPECT_EQ(read_file(target).value(), "short");
  EXPECT_EQ(read_file(neighbour).value(), "the user's own");
  // The old target's mode is carried over here, where a data file would be narrowed to 0600.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // A failed rename (a folder in the way) takes its temporary file away again.
  fs::create_directories(fs::path(dir.path()) / "taken" / "inside");
  ASSERT_FALSE(write_user_file_atomic(fs::path(dir.path()) / "taken", "x").has_value());
  // report.txt, report.tmp and taken make three; the iterator does not go into folders, so inside
  // is not counted.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(AtomicFile, AUserFileKeepsItsModeAndALinkStaysALink) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "backup.quarn";
  const fs::path link = fs::path(dir.path()) / "latest.quarn";
  ASSERT_TRUE(write_file_plain(file, "old").has_value());
  fs::permissions(file, fs::perms(0600));
  fs::create_symlink("backup.quarn", link);
  // A rename over latest.quarn would replace the link itself, so the save has to find backup.quarn
  // first and put the new text there.
  ASSERT_TRUE(write_user_file_atomic(link, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(file).value(), "new");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A save to /dev/null as root once renamed a plain file over the machine's /dev/null. The nodes
// here are made in the test's own folder, so that a fault never reaches the real ones: a FIFO, a
// socket, a link to the FIFO and, where the test may make one, a character device like /dev/null.
TEST(AtomicFile, AUserFileNeverReplacesADeviceFifoOrSocket) {
  test::TempDir dir;
  const fs::path root = dir.path();
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", root / "to-pipe");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "sock").string();
  // sun_path is a fixed array. The strict comparison leaves room for the closing zero, which the
  // zeroed address already holds after the copied bytes.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  std::vector<fs::path> targets = {root / "pipe", root / "to-pipe", root / "sock"};
  // Making a device node takes privileges, so a refusal just leaves this target out and the list
  // holds three entries instead of four.
  if (::mknod((root / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back(root / "null");
  const auto kinds = [&] {
    std::vector<fs::file_type> out;
    // symlink_status describes the name itself, so to-pipe must still be a link afterwards and not
    // merely lead to a FIFO.
    for (const auto& t : targets) out.push_back(fs::symlink_status(t).type());
    return out;
  };
  const auto before = kinds();
  // The writers that fill a file of their own first (database dumps, archive downloads) move it
  // into place through the same check; their copy is left for them to remove.
  const fs::path copy = root / "copy";
  ASSERT_TRUE(write_file_plain(copy, "dump").has_value());
  for (const auto& target : targets) {
    // An ordinary open of a FIFO for writing waits for a reader, so the refusal has to come before
    // that; otherwise this call would hang rather than fail.
    auto written = write_user_file_atomic(target, "x");
    ASSERT_FALSE(written.has_value()) << target;
    EXPECT_EQ(written.error(), "Not a regular file.") << target;
    EXPECT_FALSE(check_user_file_target(target).has_value()) << target;
    auto moved = move_user_file_into_place(copy, target);
    ASSERT_FALSE(moved.has_value()) << target;
    EXPECT_EQ(moved.error(), "Not a regular file.") << target;
  }
  EXPECT_EQ(kinds(), before);
  EXPECT_EQ(read_file(copy).value(), "dump");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(targets.size() + 1));

  // A plain file, a new name and a link are still replaced.
  ASSERT_TRUE(write_file_plain(root / "old.sql", "old").has_value());
  fs::create_symlink("old.sql", root / "to-old");
  for (const char* name : {"old.sql", "new.sql", "to-old"}) {
    ASSERT_TRUE(check_user_file_target(root / name).has_value()) << name;
    ASSERT_TRUE(write_file_plain(copy, name).has_value());
    ASSERT_TRUE(move_user_file_into_place(copy, root / name).has_value()) << name;
    EXPECT_EQ(read_file(root / name).value(), name);
    // This holds for to-old too: the move renames over the name it was given, so the link becomes
    // a regular file, whereas write_user_file_atomic writes through a link.
    EXPECT_EQ(fs::symlink_status(root / name).type(), fs::file_type::regular) << name;
  }
  EXPECT_FALSE(fs::exists(copy));
}

TEST(AtomicFile, FailedMoveKeepsTheTargetAndTheCompleteTemporaryFile) {
  test::TempDir dir;
  // A non-empty folder at the target's name: the rename over it fails.
  const fs::path target = fs::path(dir.path()) / "servers.json";
  fs::create_directories(target / "inside");
  auto result = write_json_atomic(target, "[1]");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The temporary was complete before the rename was tried, and a data file's save keeps it after
  // the failure, unlike a user file's save.
  EXPECT_EQ(read_file(fs::path(dir.path()) / "servers.json.tmp").value(), "[1]");

  fs::remove_all(target);
  ASSERT_TRUE(write_json_atomic(target, "[2]").has_value());
  EXPECT_EQ(read_file(target).value(), "[2]");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "servers.json.tmp"));
}

// A disk that takes only part of the bytes (here a file size limit, as a full disk would):
// the save fails with the system's words, the old file stays, and no partial copy is left.
TEST(AtomicFile, AWriteThatStopsHalfWayLeavesTheOldFileAndNoPartialCopy) {
  test::TempDir dir;
  const fs::path target = fs::path(dir.path()) / "servers.json";
  ASSERT_TRUE(write_json_atomic(target, "[]").has_value());
  // The size limit holds for a whole process, and a lowered hard limit cannot be raised again
  // without privileges, so a child takes it on and the test program stays as it was.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, crossing the limit makes the write fail instead of ending the process.
    // Of the 100 bytes only 16 fit, and writing on gives error 27.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = write_json_atomic(target, std::string(100, '1'));
    // A failed expectation in the child would stay unknown to the parent, so the result travels as
    // the exit status. _exit also skips the exit handlers and buffered output inherited from the
    // parent.
    const bool as_expected = !result && result.error() == "File too large (os error 27)";
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(target).value(), "[]");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "servers.json.tmp"));
}

TEST(AtomicFile, FailuresAreTheSystemsMessageWithItsNumber) {
  test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directory(root / "taken");
  ASSERT_TRUE(write_file_plain(root / "plain", "x").has_value());
  // The causes are a missing folder, a file standing where a folder is needed, and a folder at the
  // target itself. Both writers must word them alike.
  const struct {
    fs::path target;
    const char* error;
  } cases[] = {
      {root / "no" / "known_hosts", "No such file or directory (os error 2)"},
      {root / "plain" / "known_hosts", "Not a directory (os error 20)"},
      {root / "taken", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto result = write_file_atomic(c.target, "x");
    ASSERT_FALSE(result.has_value()) << c.target;
    EXPECT_EQ(result.error(), c.error) << c.target;
    auto user = write_user_file_atomic(c.target, "x");
    ASSERT_FALSE(user.has_value()) << c.target;
    EXPECT_EQ(user.error(), c.error) << c.target;
  }
  auto plain = write_file_plain(root / "no" / "x", "x");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "No such file or directory (os error 2)");
  auto read = read_file(root / "none");
  ASSERT_FALSE(read.has_value());
  // Reading reports a code beside the message, so a missing file can be told from other failures
  // without comparing text.
  EXPECT_EQ(read.error().code, ENOENT);
  EXPECT_EQ(read.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarn::store
