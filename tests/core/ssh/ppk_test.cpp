#include "core/ssh/ppk.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include "tests/support/test_env.hpp"

namespace quarn::ssh {
namespace {

// The public key (puttygen -L) that a converted private key must carry.
std::string public_of(const std::string& openssh_private) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(openssh_private.c_str(), nullptr, nullptr, nullptr, &key) !=
      SSH_OK)
    return "<not importable>";
  char* b64 = nullptr;
  ssh_pki_export_pubkey_base64(key, &b64);
  std::string out = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
  ssh_string_free_char(b64);
  ssh_key_free(key);
  return out;
}

std::string expected_public(const std::string& name) {
  auto line = quarn::test::read_fixture("ssh/ppk/" + name + ".pub");
  return line.substr(0, line.rfind(' '));
}

TEST(Ppk, ConvertsEachVersionAndKeyType) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ed25519_v3", "fixture pass"},  // Argon2id, AES-256-CBC, HMAC-SHA-256
      {"ed25519_v2", "fixture pass"},  // SHA-1 key, HMAC-SHA-1
      {"rsa_v3_plain", std::nullopt},
      {"ecdsa_v2_plain", std::nullopt},
  };
  for (const auto& [name, pass] : cases) {
    auto text = quarn::test::read_fixture(std::string("ssh/ppk/") + name + ".ppk");
    ASSERT_TRUE(is_ppk_text(text));
    auto converted = ppk_to_openssh(text, pass);
    ASSERT_TRUE(converted) << name << ": " << converted.error().text;
    EXPECT_EQ(public_of(*converted), expected_public(name)) << name;
  }
}

TEST(Ppk, PassphraseProblems) {
  auto text = quarn::test::read_fixture("ssh/ppk/ed25519_v3.ppk");
  auto missing = ppk_to_openssh(text, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().needs_passphrase);
  auto wrong = ppk_to_openssh(text, "not it");
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().needs_passphrase);
  EXPECT_EQ(wrong.error().text, "wrong passphrase");
  auto v2 = quarn::test::read_fixture("ssh/ppk/ed25519_v2.ppk");
  EXPECT_FALSE(ppk_to_openssh(v2, "not it"));
}

TEST(Ppk, DamagedFileIsRefused) {
  auto text = quarn::test::read_fixture("ssh/ppk/rsa_v3_plain.ppk");
  auto at = text.find("Private-Lines");
  auto line = text.find('\n', at) + 1;
  text[line + 5] = text[line + 5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(ppk_to_openssh(text, std::nullopt));
}

// A line count beyond the file, down to one that wraps round when added to the line number.
TEST(Ppk, LineCountsBeyondTheFileAreRefused) {
  const auto text = quarn::test::read_fixture("ssh/ppk/rsa_v3_plain.ppk");
  const auto at = text.find("Public-Lines: ") + 14;
  const auto end = text.find('\n', at);
  for (const char* count : {"400", "18446744073709551615", "18446744073709551614", "-1"}) {
    auto damaged = text;
    damaged.replace(at, end - at, count);
    auto converted = ppk_to_openssh(damaged, std::nullopt);
    ASSERT_FALSE(converted) << count;
    EXPECT_EQ(converted.error().text, "the key file is cut short") << count;
  }
}

// The key file is outside input: Argon2 costs far beyond what PuTTY writes are refused before any
// memory is taken, and so are values that are not plain numbers.
TEST(Ppk, Argon2CostsBeyondPuttysAreRefused) {
  const auto original = quarn::test::read_fixture("ssh/ppk/ed25519_v3.ppk");
  auto with = [&](const std::string& name, const std::string& value) {
    auto text = original;
    const auto at = text.find(name + ": ") + name.size() + 2;
    text.replace(at, text.find('\n', at) - at, value);
    return text;
  };
  const std::string too_much = "the key file asks for far more Argon2 work than PuTTY writes (";
  const std::string not_numbers = "the key file's Argon2 parameters are not numbers";
  const struct {
    const char* name;
    const char* value;
    std::string refusal;
  } cases[] = {
      {"Argon2-Memory", "262145", too_much + "262145 KiB of memory, 1 passes, parallelism 1)"},
      {"Argon2-Memory", "4294967296", too_much},
      {"Argon2-Memory", "18446744073709551616", not_numbers},
      {"Argon2-Passes", "4294967295", too_much},
      {"Argon2-Passes", "1025", too_much},  // with 8 MiB: over the memory-times-passes budget
      {"Argon2-Parallelism", "17", too_much},
      {"Argon2-Memory", "-1", not_numbers},
      {"Argon2-Passes", "1x", not_numbers},
      {"Argon2-Parallelism", "", not_numbers},
  };
  for (const auto& c : cases) {
    auto converted = ppk_to_openssh(with(c.name, c.value), "fixture pass");
    ASSERT_FALSE(converted) << c.name << " " << c.value;
    EXPECT_TRUE(converted.error().text.starts_with(c.refusal))
        << c.name << " " << c.value << ": " << converted.error().text;
  }
  // Within the bounds the file is read as before: a cost PuTTY could have written is no refusal.
  auto more_passes = ppk_to_openssh(with("Argon2-Passes", "2"), "fixture pass");
  ASSERT_FALSE(more_passes);
  EXPECT_EQ(more_passes.error().text, "wrong passphrase");
}

}  // namespace
}  // namespace quarn::ssh
