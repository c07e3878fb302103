// Saving a text file on a nearly full disk of the isolated test host (a small tmpfs): a save that
// does not fit fails with the system's error and leaves the file as it was, for a login's own
// file, a root-owned file through sudo and a file with two hard links.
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
  // Only the logins are needed of the host's state, and the tmpfs goes again at the end. The
  // system's error is the answer, in the logins' language: an earlier test on this host may have
  // left them German.
  host_run("echo LANG=C.UTF-8 > /etc/default/locale");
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
  const std::string text(300'000, 'n');
  // Free space left before the save: the text fits beside the file, and the old bytes beside it
  // too; the text fits beside it but the old bytes do not; and room for the whole save.
  for (const auto& c : cases)
    for (const long free_bytes : {424'000L, 350'000L, 700'000L}) {
      const std::string label = c.name + ", " + std::to_string(free_bytes) + " bytes free";
      SCOPED_TRACE(label);
      const std::string dir = std::string(kMount) + "/d";
      const std::string path = dir + "/it's.txt";
      host_run(std::string("rm -rf ") + kMount + "/* && D=" + ssh::shell_single_quote(dir) +
               " F=" + ssh::shell_single_quote(path) + " && " + c.setup + " && avail=$(df -B1 --output=avail " +
               kMount + " | tail -n 1) && head -c $((avail - " + std::to_string(free_bytes) + ")) /dev/zero > " +
               kMount + "/filler");
      ASSERT_EQ(trimmed(host_run("wc -c < " + ssh::shell_single_quote(path))), "99000");
      const std::string before = facts(path);
      const std::string mtime = trimmed(host_run("stat -c %Y " + ssh::shell_single_quote(path)));
      const std::string entries = host_run("ls -A " + ssh::shell_single_quote(dir));
      auto reply = h.call("file_write", {{"id", c.server}, {"path", path}, {"text", text},
                                         {"mtime", mtime}, {"sudo", c.sudo}});
      const std::string after = facts(path);
      if (free_bytes == 700'000L) {
        EXPECT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n')));
        EXPECT_EQ(trimmed(host_run("wc -c < " + ssh::shell_single_quote(path))), "300000");
      } else {
        EXPECT_FALSE(reply.ok);
        EXPECT_NE(reply.value.dump().find("No space left on device"), std::string::npos) << reply.value;
        EXPECT_EQ(after, before);
      }
      // Nothing of the save is left beside the file.
      EXPECT_EQ(host_run("ls -A " + ssh::shell_single_quote(dir)), entries);
    }
  host_run(std::string("umount ") + kMount + " && rmdir " + kMount);
}

}  // namespace
}  // namespace quarn
