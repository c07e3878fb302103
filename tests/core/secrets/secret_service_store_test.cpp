// Runs for real from secret_service_store_itest.sh, which starts a private session bus with an
// unlocked gnome-keyring and sets QUARN_SECRET_SERVICE_TEST; a plain unit-test run has no
// Secret Service to talk to and skips these.
#include "core/secrets/secret_service_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

namespace quarn::secrets {
namespace {

std::string mode() {
  const char* m = std::getenv("QUARN_SECRET_SERVICE_TEST");
  return m ? m : "";
}

TEST(SecretServiceStore, RoundTripOnARealKeyring) {
  if (mode() != "keyring") GTEST_SKIP() << "run by secret_service_store_itest.sh";
  SecretServiceStore store;
  const std::string account = "srv-test:password";
  ASSERT_TRUE(secret_set(store, account, "s3cret \xF0\x9F\x94\x91"));
  EXPECT_EQ(secret_get(store, account), "s3cret \xF0\x9F\x94\x91");
  ASSERT_TRUE(secret_set(store, account, "replaced"));
  EXPECT_EQ(secret_get(store, account), "replaced");
  ASSERT_TRUE(secret_set(store, account, std::nullopt));
  EXPECT_FALSE(secret_get(store, account));
  EXPECT_TRUE(secret_set(store, "never-saved:sudo", std::nullopt));
}

// Locks the default keyring as a user's idle lock would; no prompt can open here to unlock it.
void lock_default_keyring() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_TRUE(service);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                       nullptr, nullptr);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(locked, 1);
}

// A locked keyring is named as such: a saved secret does not read as missing, a save does not
// read as a failure of the platform. An account with no entry still reads as nothing saved.
TEST(SecretServiceStore, ALockedKeyringSaysSo) {
  if (mode() != "locked") GTEST_SKIP() << "run by secret_service_store_itest.sh";
  SecretServiceStore store;
  ASSERT_TRUE(secret_set(store, "srv-locked:password", "s3cret"));
  lock_default_keyring();
  const auto locked = std::string(keyring_locked_text);
  auto saved = secret_read(store, "srv-locked:password");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), locked);
  auto never = secret_read(store, "never-saved:password");
  ASSERT_TRUE(never) << never.error();
  EXPECT_FALSE(*never);
  EXPECT_EQ(load_server_secrets(store, "srv-locked").unreadable, locked);
  auto stored = secret_set(store, "srv-new:password", "x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), locked);
}

// No session bus at all and no display to start one for (a login over SSH, a service): the
// advice on what to install, not GIO's bare words.
TEST(SecretServiceStore, NoBusAndNoDisplayGetsTheAdvice) {
  if (mode() != "nobus") GTEST_SKIP() << "run by secret_service_store_itest.sh";
  SecretServiceStore store;
  auto written = secret_set(store, "srv-test:password", "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(
      "Couldn't access platform storage: no Secret Service is running for this session ("))
      << written.error();
  EXPECT_TRUE(written.error().ends_with("and sign in to the desktop again.")) << written.error();
}

TEST(SecretServiceStore, NoSecretServiceIsAnErrorNotAFallback) {
  if (mode() != "unreachable") GTEST_SKIP() << "run by secret_service_store_itest.sh";
  SecretServiceStore store;
  auto written = secret_set(store, "srv-test:password", "x");
  ASSERT_FALSE(written);
  // The session bus named does not exist: the sentence says that no Secret Service runs and what
  // to install.
  EXPECT_TRUE(written.error().starts_with(
      "Couldn't access platform storage: no Secret Service is running for this session (Could "
      "not connect: "))
      << written.error();
  EXPECT_TRUE(written.error().ends_with(
      "). Install gnome-keyring, or another Secret Service provider such as KeePassXC with its "
      "Secret Service integration turned on, and sign in to the desktop again."))
      << written.error();
  EXPECT_FALSE(secret_get(store, "srv-test:password"));
}

}  // namespace
}  // namespace quarn::secrets
