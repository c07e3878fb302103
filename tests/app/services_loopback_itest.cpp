// The service listing on the loopback server: this machine runs no systemd, so the command
// answers "unsupported" with the name of its init program.
#include <gtest/gtest.h>

#include <fstream>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn {
namespace {

TEST(ServicesLoopback, NoSystemdAnswersUnsupportedWithTheInitName) {
  store::Server server = ssh::test::key_server("QUARN_TEST_NOSUDO_USER");
  test::TempDir dir;
  test::Harness harness(dir.path(), {}, {server});
  harness.services.app_state->sessions =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 20);
  ASSERT_TRUE(harness.dispatch(1, "services_list", {{"id", server.id}}));
  auto reply = harness.front_end.wait_reply(1, std::chrono::seconds(30));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->value;
  EXPECT_EQ(reply->value["kind"], "unsupported") << reply->value;
  std::ifstream comm("/proc/1/comm");
  std::string init;
  std::getline(comm, init);
  EXPECT_EQ(reply->value["init"], init);
  EXPECT_EQ(reply->text.substr(0, 22), R"({"kind":"unsupported",)");

  ASSERT_TRUE(harness.dispatch(2, "services_list", {{"id", "gone"}}));
  auto missing = harness.front_end.wait_reply(2);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value, "This server is no longer in the library.");
}

}  // namespace
}  // namespace quarn
