// Log sources on the loopback server for logins that cannot get root: this machine's own
// well-known log files, and sudo's refusal told as such.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/secrets/credential_store.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn {
namespace {

using nlohmann::json;

TEST(LogsLoopback, SourcesWithoutRoot) {
  const auto password = test::require_env("QUARN_TEST_PASSWORD");
  // Signed in by password, not in the sudoers file: the files are read as the login.
  auto refused = ssh::test::password_server("QUARN_TEST_PASSWORD_USER");
  // A sudo login whose saved sudo password is wrong.
  auto wrong = ssh::test::password_server("QUARN_TEST_SUDOPW_USER");
  auto store = std::make_shared<secrets::MemoryStore>();
  for (const auto& server : {refused, wrong})
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::password, server.id, password));
  ASSERT_TRUE(
      secrets::secret_set_kind(*store, secrets::SecretKind::sudo, wrong.id, "not-the-password"));
  test::TempDir dir;
  test::Harness harness(dir.path(), {}, {refused, wrong});
  harness.services.app_state->sessions = std::make_shared<ssh::SessionManager>(store, 20);

  ASSERT_TRUE(harness.dispatch(1, "logs_sources", {{"id", refused.id}}));
  auto sources = harness.front_end.wait_reply(1, std::chrono::seconds(60));
  ASSERT_TRUE(sources);
  ASSERT_TRUE(sources->ok) << sources->value;
  const std::vector<std::string> files = sources->value["files"];
  for (const char* path : {"/var/log/dpkg.log", "/var/log/syslog", "/var/log/auth.log"}) {
    if (!std::filesystem::exists(path)) continue;
    EXPECT_NE(std::ranges::find(files, path), files.end()) << path << " in " << sources->value;
  }
  EXPECT_FALSE(files.empty()) << "this machine has none of the well-known log files";

  ASSERT_TRUE(harness.dispatch(2, "logs_sources", {{"id", wrong.id}}));
  auto failed = harness.front_end.wait_reply(2, std::chrono::seconds(60));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok) << failed->value;
  EXPECT_NE(failed->value.dump().find("incorrect password"), std::string::npos) << failed->value;
}

}  // namespace
}  // namespace quarn
