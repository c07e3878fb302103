// The database-server commands' refusals that come before any server is asked, through the
// dispatcher over a temporary data folder.
#include <gtest/gtest.h>

#include "core/modules/databases/engine.hpp"
#include "tests/app/command_test.hpp"

namespace quarn {
namespace {

using nlohmann::json;

using DbCommandsTest = test::CommandTest;

// The signed-in password is the first line of the client's input, ahead of the SQL: one with a
// line break would run its rest as statements. It is refused before the store or a server is
// touched, and an earlier sign-in stays.
TEST_F(DbCommandsTest, SignInRefusesLineBreaksBeforeAnythingRuns) {
  auto& sign_ins = harness.services.databases.db_sign_ins;
  const std::string key = databases::sign_in_key("gone", databases::DbServerEngine::mysql);
  sign_ins.insert_or_assign(key, databases::SignIn{"root", "before"});
  struct Case {
    std::string engine, user, password, message;
  };
  const std::vector<Case> cases = {
      {"mariadb", "root", "pw\nDROP DATABASE shop;", "The password cannot hold a line break or a NUL character."},
      {"postgres", "postgres", "pw\r", "The password cannot hold a line break or a NUL character."},
      {"mysql", "ro\not", "pw", "The user name cannot contain control characters or line breaks."},
  };
  for (const auto& c : cases) {
    auto reply = call("db_sign_in", {{"id", "gone"}, {"engine", c.engine}, {"user", c.user}, {"password", c.password}});
    ASSERT_FALSE(reply) << c.engine;
    EXPECT_EQ(reply.error().dump(), json({{"message", c.message}, {"needsAuth", false}}).dump()) << c.engine;
  }
  ASSERT_EQ(sign_ins.size(), 1u);
  EXPECT_EQ(sign_ins.at(key).password, "before");
  // A password without a line break reaches the lookup of the server.
  auto reply = call("db_sign_in", {{"id", "gone"}, {"engine", "mysql"}, {"user", "root"}, {"password", "pw"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error()["message"], "This server is no longer in the library.");
}

}  // namespace
}  // namespace quarn
