#include <gtest/gtest.h>
#include "tests/support/expected.hpp"

#include <fstream>

#include "core/modules/servers/known_hosts_trust.hpp"
#include "core/modules/servers/library_edits.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::servers {
namespace {

// Puts the length in front as four bytes, highest first: "ssh-ed25519" becomes 0, 0, 0, 11 and
// then its eleven characters.
std::string ssh_string(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out.append(text);
}

// The blob holds the type name and then 32 key bytes, all equal to `fill`, so different letters
// give different keys that still decode.
std::string ed25519_key(char fill) {
  return ssh::base64_encode(ssh_string("ssh-ed25519") + ssh_string(std::string(32, fill)));
}

TEST(DuplicateNameTest, CountsUpPastTakenNames) {
  EXPECT_EQ(duplicate_name("web", {"web"}), "web-copy");
  EXPECT_EQ(duplicate_name("web", {"web", "web-copy"}), "web-copy2");
  // "Web-copy3" does not block "web-copy3", because names are compared with case.
  EXPECT_EQ(duplicate_name("web", {"web", "web-copy", "web-copy2", "Web-copy3"}), "web-copy3");
  EXPECT_EQ(duplicate_name("db-copy", {"db-copy"}), "db-copy-copy");
}

TEST(PrepareForSaveTest, TrimsOnlyNameHostAndUserAndMakesAnId) {
  store::Server server;
  // The no-break space takes two bytes in UTF-8, so trimming has to know more than ASCII blanks.
  server.name = "\u00a0web ";
  server.host = " h ";
  server.username = "\tu\n";
  server.jump_host = " j ";
  auto ready = prepare_for_save(server);
  EXPECT_EQ(ready.name, "web");
  EXPECT_EQ(ready.host, "h");
  EXPECT_EQ(ready.username, "u");
  EXPECT_EQ(ready.jump_host, " j ");
  EXPECT_EQ(ready.id.size(), 36u);
  server.id = "Mine";
  EXPECT_EQ(prepare_for_save(server).id, "Mine");
}

TEST(KnownHostsTest, RewriteDropsOnlyTheServersHostField) {
  const std::string text =
      "# comment\n"
      "\n"
      "example-a,10.0.0.5 ssh-ed25519 AAAA\n"
      "example-a ssh-rsa BBBB\r\n"
      "[example-a]:2222 ssh-ed25519 CCCC\n"
      "nospace\n"
      "other,example-a,third ecdsa-sha2-nistp256 DDDD";
  EXPECT_EQ(known_hosts_without(text, "example-a"),
            "# comment\n"
            "\n"
            "10.0.0.5 ssh-ed25519 AAAA\n"
            "[example-a]:2222 ssh-ed25519 CCCC\n"
            "nospace\n"
            "other,third ecdsa-sha2-nistp256 DDDD\n");
  EXPECT_EQ(
      known_hosts_without("example-a ssh-rsa X\n[example-a]:2222 ssh-rsa Y\n", "[example-a]:2222"),
      "example-a ssh-rsa X\n");
  EXPECT_EQ(known_hosts_without("", "h"), "");
  // A hashed pattern of the host field goes too (OpenSSH's HashKnownHosts); one of another host,
  // with the same salt, stays.
  const std::string hashed_h = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|FrQPBzJADvF+uRm380RUja/XMIg=";
  const std::string hashed_other = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|P8ZsM41+IciK/OmIeG0wQ0NQGxs=";
  EXPECT_EQ(known_hosts_without(hashed_h + " ssh-ed25519 X\n" + hashed_other + "," + hashed_h +
                                    " ssh-rsa Y\n",
                                "[h]:2222"),
            hashed_other + " ssh-rsa Y\n");

  // Forgetting only the damaged entries keeps the server's sound ones and other hosts' damaged ones.
  const std::string sound = "h ssh-ed25519 " + ed25519_key('k');
  EXPECT_EQ(known_hosts_without("h,other ssh-ed25519 @@\n" + sound + "\nh ssh-rsa\nx ssh-rsa @@\n", "h",
                                Entries::damaged),
            "other ssh-ed25519 @@\n" + sound + "\nh ssh-rsa\nx ssh-rsa @@\n");
}

TEST(KnownHostsTest, OnlyAWellFormedLineForThisServerIsTrusted) {
  const std::string key = ed25519_key('k');
  EXPECT_TRUE(check_trusted_line("[h]:2222 ssh-ed25519 " + key, "[h]:2222"));
  const std::vector<std::string> refused = {
      "other ssh-ed25519 " + key,                            // another host
      "h,other ssh-ed25519 " + key,                          // a host list
      "h ssh-rsa " + key,                                    // type does not match the key
      "h ssh-ed25519 not-base64!",                           // key does not decode
      "h ssh-ed25519 " + key + "\nevil ssh-ed25519 " + key,  // a second line
      "h ssh-ed25519 " + key + " comment",                   // extra field
      "h ssh-ed25519",                                       // no key
      "h  ssh-ed25519 " + key,                               // empty field
  };
  for (const auto& line : refused) {
    EXPECT_EQ(quarn::test::error_or_empty(check_trusted_line(line, "h")), foreign_host_key) << line;
  }
}

TEST(KnownHostsTest, TrustReplacesTheOldLinesAndEndsWithALineFeed) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() + "/known_hosts";
  const std::string line = "h ssh-ed25519 " + ed25519_key('n');
  ASSERT_TRUE(trust_host_key(file, "h", line));  // created when missing
  EXPECT_EQ(store::read_file(file).value_or(""), line + "\n");

  // The unnamed stream closes at the end of this statement, so the text is in the file before it
  // is read.
  std::ofstream(file) << "# keep\nh,g ssh-rsa OLD\n\nh ssh-ed25519 OLD2\nlast ssh-rsa Z";
  ASSERT_TRUE(trust_host_key(file, "h", line));
  EXPECT_EQ(store::read_file(file).value_or(""),
            "# keep\ng ssh-rsa OLD\n\nlast ssh-rsa Z\n" + line + "\n");
}

TEST(KnownHostsTest, TrustLeavesAFileItCannotReadAsItIs) {
  // A link that loops stands for any file that is there but cannot be read (as one owned by
  // another user is): trusting a key must not put the one new line in its place.
  test::TempDir dir;
  const std::filesystem::path file = dir.path() + "/known_hosts";
  std::filesystem::create_symlink("known_hosts", file);
  const auto trusted = trust_host_key(file, "h", "h ssh-ed25519 " + ed25519_key('n'));
  ASSERT_FALSE(trusted);
  EXPECT_NE(trusted.error().find("symbolic links"), std::string::npos) << trusted.error();
  EXPECT_TRUE(std::filesystem::is_symlink(file));
}

}  // namespace
}  // namespace quarn::servers
