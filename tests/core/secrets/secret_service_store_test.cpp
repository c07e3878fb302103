// Runs for real from secret_service_store_itest.sh, which starts a private session bus with an
// unlocked gnome-keyring and sets QUARN_SECRET_SERVICE_TEST; a plain unit-test run has no
// Secret Service to talk to and skips these.
#include "core/secrets/secret_service_store.hpp"

#include <gtest/gtest.h>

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
