/*
 * Runs the functions that name, save, read and delete secrets against in-memory stores. Each test
 * builds its own store, so nothing passes between tests, but the order inside a test matters:
 * several checks read back an earlier value to show that a refused write left it in place. A
 * second store that cuts its texts at U+0000 shows that the functions refuse such input before it
 * can reach another entry.
 */
#include "core/secrets/credential_store.hpp"

#include <gtest/gtest.h>

#include "core/secrets/memory_store.hpp"
#include "tests/support/expected.hpp"

namespace quarn::secrets {
namespace {

TEST(CredentialStore, AccountsAndServerSecrets) {
  MemoryStore store;
  // An account is the id, a colon and the kind, which is why other checks can write names such as
  // "a:password" directly.
  EXPECT_EQ(secret_account("srv-1", SecretKind::sudo), "srv-1:sudo");
  ASSERT_TRUE(secret_set_kind(store, SecretKind::password, "srv-1", "pw"));
  auto s = load_server_secrets(store, "srv-1");
  EXPECT_EQ(s.password, "pw");
  EXPECT_FALSE(s.passphrase);
  EXPECT_FALSE(s.sudo);
  ASSERT_TRUE(secret_set_kind(store, SecretKind::password, "anthropic-api-key", "key"));
  EXPECT_EQ(secret_get(store, "anthropic-api-key:password"), "key");
  // A server record that carries the key's owner as its id signs in with nothing of it.
  EXPECT_FALSE(load_server_secrets(store, "anthropic-api-key").password);
}

TEST(CredentialStore, EmptyDeletesAndDeletingNothingSucceeds) {
  MemoryStore store;
  ASSERT_TRUE(secret_set(store, "a:password", "x"));
  // An empty value deletes the entry, as nullopt does; deleting an account that was never saved
  // also counts as success.
  ASSERT_TRUE(secret_set(store, "a:password", ""));
  EXPECT_FALSE(secret_get(store, "a:password"));
  EXPECT_TRUE(secret_set(store, "never:sudo", std::nullopt));
  // An empty stored text reads as nothing saved.
  ASSERT_TRUE(store.write("b:sudo", ""));
  EXPECT_FALSE(secret_get(store, "b:sudo"));
}

TEST(CredentialStore, SizeLimitsCountUtf16Units) {
  MemoryStore store;
  // Non-Latin letters and a character outside the BMP read back unchanged.
  const std::string mixed = "p\xC3\xA4ss \xD0\xB6 \xF0\x9F\x94\x91";
  ASSERT_TRUE(secret_set(store, "m:password", mixed));
  EXPECT_EQ(secret_get(store, "m:password"), mixed);

  // 1280 ASCII letters are 1280 UTF-16 units, or 2560 bytes, exactly the limit. The 1281st letter
  // is refused, and the earlier value must survive that.
  ASSERT_TRUE(secret_set(store, "k:password", std::string(1280, 'a')));
  auto too_long = secret_set(store, "k:password", std::string(1281, 'b'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(
      too_long.error(),
      "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
  EXPECT_EQ(secret_get(store, "k:password"), std::string(1280, 'a'));
  // 640 characters outside the BMP are 1280 UTF-16 units; one more is over.
  std::string emoji;
  // Each of these characters takes four UTF-8 bytes but two UTF-16 units, so 640 of them reach
  // 1280 units.
  for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x94\x91";
  EXPECT_TRUE(secret_set(store, "e:password", emoji));
  EXPECT_FALSE(secret_set(store, "e:password", emoji + "\xF0\x9F\x94\x91"));
  // The one-letter value is far below its limit, so the refusal comes from the account name: 510
  // letters and ":password" make 519.
  EXPECT_FALSE(secret_set(store, std::string(510, 'o') + ":password", "x"));
}

// Keeps texts as the keyring does, as C strings: each account and value ends at its first U+0000.
class CStringStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& account) override {
    return entries.read(cut(account));
  }
  std::expected<void, std::string> write(const std::string& account,
                                         const std::string& value) override {
    return entries.write(cut(account), cut(value));
  }
  std::expected<void, std::string> erase(const std::string& account) override {
    return entries.erase(cut(account));
  }

 private:
  // Without a U+0000, find gives npos and substr returns the whole text, so ordinary names and
  // values pass through unchanged.
  static std::string cut(const std::string& text) { return text.substr(0, text.find('\0')); }
  MemoryStore entries;
};

TEST(CredentialStore, AU0000IsRefusedInAValueAndNeverCutsAnAccountDownToAnother) {
  using namespace std::string_literals;
  CStringStore store;
  ASSERT_TRUE(secret_set(store, "a:password", "old"));
  EXPECT_EQ(test::error_or_empty(secret_set(store, "a:password", "pass\0word"s)),
            "A secret cannot hold the character U+0000; remove it and save again.");
  EXPECT_EQ(secret_get(store, "a:password"), "old");

  ASSERT_TRUE(secret_set_kind(store, SecretKind::password, "anthropic-api-key", "key"));
  // The s suffix keeps the final U+0000, which a plain C string would lose. With ":password" added
  // after it, this store would cut the account back to "anthropic-api-key:password", the entry
  // saved just above.
  const auto cut = "anthropic-api-key:password\0"s;
  EXPECT_FALSE(secret_get_kind(store, SecretKind::password, cut));
  EXPECT_FALSE(load_server_secrets(store, cut).password);
  // Saving and deleting are both tried, since either one would hit the other owner's entry once
  // the account was cut.
  for (const auto& value : {std::optional<std::string>("x"), std::optional<std::string>()}) {
    EXPECT_EQ(test::error_or_empty(secret_set_kind(store, SecretKind::password, cut, value)),
              "An id holding the character U+0000 cannot name a saved secret.");
  }
  EXPECT_EQ(secret_get(store, "anthropic-api-key:password"), "key");
}

}  // namespace
}  // namespace quarn::secrets
