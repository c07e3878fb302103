/*
 * Checks how a known_hosts file is judged and extended, and how a scanned key is put into words.
 * The file tests prepare a trust file in a temporary folder, present a key to it, and compare the
 * verdict, the explaining sentence or the exact bytes left on disk. Asking with check_host_key is
 * not a pure question: a verdict of unknown also appends the key, so the order of calls within a
 * test matters. The scanned-key tests touch no file and look only at the fingerprint and the line
 * built from a key blob.
 */
#include "core/ssh/host_keys.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

#include "tests/support/test_env.hpp"

namespace quarn::ssh {
namespace {

// Real host keys (ssh-keygen output), as "type base64".
constexpr const char* kEd25519A =
    "AAAAC3NzaC1lZDI1NTE5AAAAIHDA3RV/wtzwC+Zuk6f0HpMr997XGLdq+coY4bTDFVQf";
// Same key type as kEd25519A but other bytes, so the two together make a changed key rather than a
// new one.
constexpr const char* kEd25519B =
    "AAAAC3NzaC1lZDI1NTE5AAAAIE5QlzY6mwFn0GPJQWwTxLw83qxAGYkXH4HYMmLt0pJG";
constexpr const char* kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBCN+YgwJbOHpvnpMgJbeonmZYk19NeKaa7rWrJGK"
    "gmOGHIrzdHR43ps0QdRCQIIqgFnrr+09nFy8kXyByTQGG/k=";

// A constant that fails to decode marks the test as failed but does not stop it, since EXPECT_TRUE
// lets the helper go on and return whatever was decoded.
HostKey key(const char* b64) {
  std::string blob;
  EXPECT_TRUE(base64_decode(b64, blob));
  return HostKey{blob};
}

// Binary mode keeps line feeds as they are for exact comparisons. A file that cannot be opened
// reads as an empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file, and the temporary stream closes at the end of the statement, so the
// text is on disk before the next check. It makes no folders: the parent must exist first.
void write_all(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class HostKeysTest : public ::testing::Test {
 protected:
  quarn::test::TempDir dir;
  // The "sub" folder is not created here, so a first check must cope with both folder and file
  // missing. The path is built from dir, which therefore has to be declared before it.
  std::filesystem::path file = std::filesystem::path(dir.path()) / "sub" / "known_hosts";
};

TEST_F(HostKeysTest, FirstUseIsLearnedThenKnown) {
  EXPECT_EQ(check_host_key(file, "example.com", 22, key(kEd25519A)), HostKeyVerdict::unknown);
  // The entry is preceded by a line feed even in a file just made, so the expected text starts
  // with an empty line.
  EXPECT_EQ(read_all(file), std::string("\nexample.com ssh-ed25519 ") + kEd25519A + "\n");
  EXPECT_EQ(check_host_key(file, "example.com", 22, key(kEd25519A)), HostKeyVerdict::known);
  // A port other than 22 is part of the name, "[example.com]:2222", so the key learned for port 22
  // does not vouch for it and a second entry is added.
  EXPECT_EQ(check_host_key(file, "example.com", 2222, key(kEd25519A)), HostKeyVerdict::unknown);
  EXPECT_NE(read_all(file).find(std::string("[example.com]:2222 ssh-ed25519 ") + kEd25519A),
            std::string::npos);
  // Private to its user, as ~/.ssh's files are.
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
}

TEST_F(HostKeysTest, ChangedKeyIsRefusedAndNothingIsWritten) {
  std::filesystem::create_directories(file.parent_path());
  // The presented key stands on a second line, but another key of its type wins.
  const std::string text =
      std::string("h ssh-ed25519 ") + kEd25519B + "\nh ssh-ed25519 " + kEd25519A + "\n";
  write_all(file, text);
  EXPECT_EQ(check_host_key(file, "h", 22, key(kEd25519A)), HostKeyVerdict::changed);
  // Comparing the whole text catches an appended entry as well as a rewritten one.
  EXPECT_EQ(read_all(file), text);
}

TEST_F(HostKeysTest, OtherKeyTypesDoNotBlockANewType) {
  std::filesystem::create_directories(file.parent_path());
  // Without a separating line feed the new entry would be glued to the end of the ECDSA key and
  // spoil both lines.
  write_all(file, std::string("h ecdsa-sha2-nistp256 ") + kEcdsa);  // no final line feed
  EXPECT_EQ(check_host_key(file, "h", 22, key(kEd25519A)), HostKeyVerdict::unknown);
  EXPECT_EQ(read_all(file),
            std::string("h ecdsa-sha2-nistp256 ") + kEcdsa + "\nh ssh-ed25519 " + kEd25519A + "\n");
}

TEST_F(HostKeysTest, PatternsCommentsHashesAndDamage) {
  std::filesystem::create_directories(file.parent_path());
  // A hashed entry for "[h]:2200", made as OpenSSH does.
  std::string salt = "0123456789abcdefghij";
  unsigned char mac[20];
  unsigned int len = 0;
  // The bracketed name with its port is what gets hashed, not the bare host.
  std::string field = "[h]:2200";
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(field.data()), field.size(), mac, &len);
  // The salt is the HMAC key and is stored beside the result, so a reader can repeat the hash for
  // the name it looks up.
  std::string hashed = "|1|" + base64_encode(salt) + "|" +
                       base64_encode(std::string(reinterpret_cast<char*>(mac), len));
  write_all(file, std::string("#h ssh-ed25519 ") + kEd25519B + "\n" +          //
                      "other,alias ssh-ed25519 " + kEd25519A + " comment\n" +  //
                      "h* ssh-ed25519 " + kEd25519B + "\n" +                   //
                      hashed + " ssh-ed25519 " + kEd25519A + "\n");
  EXPECT_EQ(lookup_host_key(file, "alias", key(kEd25519A)), HostKeyVerdict::known);
  // Both the commented-out line and the "h*" line carry key B. If either counted as an entry for
  // "h", presenting key A would give changed instead of unknown.
  EXPECT_EQ(lookup_host_key(file, "h", key(kEd25519A)), HostKeyVerdict::unknown);
  EXPECT_EQ(lookup_host_key(file, "[h]:2200", key(kEd25519A)), HostKeyVerdict::known);
  EXPECT_EQ(lookup_host_key(file, "[h]:2200", key(kEd25519B)), HostKeyVerdict::changed);

  // A damaged entry of the server is told apart, with the file and its line; another host's is
  // not looked at.
  write_all(file, std::string("# trust\nother ssh-ed25519 @@\nh ssh-ed25519 @@not-base64@@\n"));
  // The reported line counts comments and other hosts' entries: "# trust" is 1, the damaged line
  // of "other" is 2, and the one for "h" is 3.
  std::string why;
  EXPECT_EQ(check_host_key(file, "h", 22, key(kEd25519A), &why), HostKeyVerdict::damaged);
  EXPECT_EQ(why, "The trust file " + file.string() + " holds a damaged entry for this server on line 3.");
  EXPECT_EQ(check_pinned_host_key(file, HostKeyPin{"h"}, key(kEd25519A)), HostKeyVerdict::damaged);
  EXPECT_EQ(damaged_jump_host_entry_text(why, "bastion"),
            "The trust file " + file.string() + " holds a damaged entry for the jump host bastion on line 3.");
  // A byte that is not UTF-8, even on another host's line, makes the whole file unreadable: the
  // sentence names the file and the line to mend.
  write_all(file, "# trust\nother ssh-ed25519 \xFF\xFE\n");
  EXPECT_EQ(check_host_key(file, "h", 22, key(kEd25519A), &why), HostKeyVerdict::unreadable);
  EXPECT_EQ(why, "The trust file " + file.string() +
                     " cannot be read: line 2 is not UTF-8 text. Correct or delete that line.");

  // A folder in the file's place is not an empty trust file: nothing is learned or accepted.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  // Still holds the UTF-8 sentence from the check above; clearing it proves that the next text
  // comes from the next call.
  why.clear();
  EXPECT_EQ(check_host_key(file, "h", 22, key(kEd25519A), &why), HostKeyVerdict::unreadable);
  EXPECT_EQ(why, "The trust file " + file.string() +
                     " is a folder. Move it away, and Quarn starts the file anew (every server's "
                     "key is then learned again).");
  // Still empty, so no entry or helper file was put inside the folder either.
  EXPECT_TRUE(std::filesystem::is_empty(file));
}

TEST(ScannedHostKey, FingerprintAndLine) {
  auto k = scanned_host_key_from("example.com", 22, key(kEd25519A));
  // ssh-keygen -lf on the same keys.
  EXPECT_EQ(k.fingerprint, "SHA256:yIwcErvYxMuLIHSsKBMAgotAbWw8kYKc6NCGlwb8/oE (ED25519)");
  EXPECT_EQ(k.known_hosts_line, std::string("example.com ssh-ed25519 ") + kEd25519A);
  auto ec = scanned_host_key_from("10.0.0.1", 2222, key(kEcdsa));
  EXPECT_EQ(ec.fingerprint, "SHA256:eMlY7BYWHwOWENXnmompMBe5+QZgeW2ugAB2kFpVgZI (ECDSA)");
  EXPECT_TRUE(ec.known_hosts_line.starts_with("[10.0.0.1]:2222 ecdsa-sha2-nistp256 "));
}

TEST(ScannedHostKey, LabelOfEveryKeyType) {
  struct Case {
    std::string type;
    std::string label;
  };
  // The three ECDSA curves share one label, while types without a short label, the "sk-" ones
  // included, appear under their full type name.
  const Case cases[] = {
      {"ssh-rsa", "RSA"},
      {"ssh-ed25519", "ED25519"},
      {"ecdsa-sha2-nistp256", "ECDSA"},
      {"ecdsa-sha2-nistp384", "ECDSA"},
      {"ecdsa-sha2-nistp521", "ECDSA"},
      {"ssh-dss", "ssh-dss"},
      {"sk-ssh-ed25519@openssh.com", "sk-ssh-ed25519@openssh.com"},
      {"sk-ecdsa-sha2-nistp256@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"},
      {"x-unknown", "x-unknown"},
  };
  for (const auto& c : cases) {
    // An SSH string is a four-byte big-endian length followed by its bytes; for "ssh-rsa" that is
    // 0 0 0 7. One length byte is enough because these names are short.
    std::string blob = {0, 0, 0, static_cast<char>(c.type.size())};
    // The explicit size 5 is needed because the literal starts with a NUL and would otherwise give
    // an empty string. It adds a one-byte field holding 7.
    blob += c.type + std::string("\0\0\0\x01\x07", 5);
    auto scanned = scanned_host_key_from("h", 22, HostKey{blob});
    const std::string suffix = " (" + c.label + ")";
    // "SHA256:" is 7 characters, and a 32-byte digest takes 44 in base64, the last being a "="
    // that is left off, hence 43.
    ASSERT_EQ(scanned.fingerprint.size(), 7 + 43 + suffix.size()) << scanned.fingerprint;
    EXPECT_TRUE(scanned.fingerprint.starts_with("SHA256:")) << scanned.fingerprint;
    EXPECT_TRUE(scanned.fingerprint.ends_with(suffix)) << scanned.fingerprint;
    EXPECT_EQ(scanned.fingerprint.find('='), std::string::npos) << scanned.fingerprint;
  }
  // A blob whose type cannot be read still gets a well-formed fingerprint.
  EXPECT_TRUE(scanned_host_key_from("h", 22, HostKey{"\x01"}).fingerprint.ends_with(" ()"));
}

}  // namespace
}  // namespace quarn::ssh
