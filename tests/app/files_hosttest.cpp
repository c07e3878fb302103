// Saving a text file on a nearly full disk of the isolated test host (a small tmpfs): a save that
// does not fit fails with a sentence that the disk is full (and, where a copy beside the file did
// not fit, that a save needs room for one) and leaves the file as it was, for a login's own file,
// a root-owned file through sudo and a file with two hard links.
#include <gtest/gtest.h>

#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

constexpr const char* kMount = "/mnt/quarn-small";

// Checksum, mode, owner and link count: what a failed save must not change.
std::string facts(const std::string& path) {
  return trimmed(host_run("sha256sum < " + ssh::shell_single_quote(path) + " && stat -c '%a %U:%G %h' " +
                          ssh::shell_single_quote(path)));
}

struct SaveCase {
  std::string name;
  std::string server;  // the login's server id
  bool sudo;
  std::string setup;   // makes $F (99,000 bytes) as root
};

TEST(FilesTestHost, ASaveThatDoesNotFitLeavesTheFile) {
  // From the image: an earlier test on this slot may have left the logins' language German (the
  // system's error is the answer) or its firewall closed to port 22.
  test::reset_testhost_unless_fresh();
  test::HostHarness h({test::testhost_server("key", "quarn-key"),
                       test::testhost_server("nopw", "quarn-nopw")});
  ASSERT_EQ(trimmed(host_run(std::string("mkdir -p ") + kMount + " && mount -t tmpfs -o size=1m tmpfs " +
                             kMount + " && echo mounted")),
            "mounted");

  const std::string own = "install -d -o quarn-key -g quarn-key \"$D\" && "
                          "yes 'an old line of the file' | head -c 99000 > \"$F\" && "
                          "chown quarn-key:quarn-key \"$F\" && chmod 640 \"$F\"";
  const std::vector<SaveCase> cases = {
      {"own file", "key", false, own},
      {"root-owned 0600 through sudo", "nopw", true,
       "install -d -m 700 \"$D\" && yes 'root only' | head -c 99000 > \"$F\" && chmod 600 \"$F\""},
      {"hard-linked file", "key", false, own + " && ln \"$F\" \"$D/other-name\""},
  };
  struct Room {
    size_t text_bytes;
    long free_bytes;  // left before the save
    bool saved;
    bool copy_beside;  // the failure says that a save needs room for a copy beside the file
  };
  // The text fits beside the file, and the old bytes beside it too, but the file cannot grow; the
  // text fits beside it but the old bytes do not; a shorter text that does not fit beside it; and
  // room for the whole save.
  const std::vector<Room> rooms = {
      {300'000, 424'000L, false, false}, {300'000, 350'000L, false, true},
      {50'000, 30'000L, false, true}, {300'000, 700'000L, true, false}};
  for (const auto& c : cases)
    for (const auto& [text_bytes, free_bytes, saved, copy_beside] : rooms) {
      const std::string text(text_bytes, 'n');
      const std::string label = c.name + ", " + std::to_string(text_bytes) + " bytes into " +
                                std::to_string(free_bytes) + " bytes free";
      SCOPED_TRACE(label);
      const std::string dir = std::string(kMount).append("/d");
      const std::string path = dir + "/it's.txt";
      host_run(ssh::fill("rm -rf {}/* && D={} F={} && {} && avail=$(df -B1 --output=avail {} | tail -n 1) && "
                         "head -c $((avail - {})) /dev/zero > {}/filler",
                         kMount, ssh::shell_single_quote(dir), ssh::shell_single_quote(path), c.setup, kMount,
                         free_bytes, kMount));
      ASSERT_EQ(trimmed(host_run("wc -c < " + ssh::shell_single_quote(path))), "99000");
      const std::string before = facts(path);
      const std::string mtime = trimmed(host_run("stat -c %Y " + ssh::shell_single_quote(path)));
      const std::string entries = host_run("ls -A " + ssh::shell_single_quote(dir));
      auto reply = h.call("file_write", {{"id", c.server}, {"path", path}, {"text", text},
                                         {"mtime", mtime}, {"sudo", c.sudo}});
      const std::string after = facts(path);
      if (saved) {
        EXPECT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n')));
        EXPECT_EQ(trimmed(host_run("wc -c < " + ssh::shell_single_quote(path))), std::to_string(text_bytes));
      } else {
        EXPECT_FALSE(reply.ok);
        const std::string full = "Could not save " + path + ": the disk is full (No space left on device).";
        EXPECT_EQ(reply.value, json(copy_beside ? full + " A save needs room for a copy of the file beside it, in " +
                                                      dir + "."
                                                : full));
        EXPECT_EQ(after, before);
      }
      // Nothing of the save is left beside the file.
      EXPECT_EQ(host_run("ls -A " + ssh::shell_single_quote(dir)), entries);
    }
  host_run(std::string("umount ") + kMount + " && rmdir " + kMount);
}

}  // namespace
}  // namespace quarn
