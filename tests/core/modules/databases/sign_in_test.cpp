// The administrator sign-in is kept only once a statement ran with it: a failed test puts back
// the sign-in it replaced, or none, so later admin runs never use credentials that failed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/databases/server_flows.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::databases {
namespace {

TEST(DbSignIn, AFailedTestPutsBackWhatItReplaced) {
  ssh::SessionManager sessions(std::make_shared<secrets::MemoryStore>(), 15);
  struct Case {
    std::optional<SignIn> before;
  };
  const std::vector<Case> cases = {{SignIn{"root", "before"}}, {std::nullopt}};
  for (const auto& c : cases) {
    DbState state;
    const std::string key = sign_in_key("gone", DbServerEngine::mysql);
    if (c.before) state.db_sign_ins.insert_or_assign(key, *c.before);
    // The server is gone by the time the test statement runs; the sign-in under test is the one
    // in place at that moment.
    std::optional<SignIn> during;
    DbAccess access{sessions, state, [&](const std::string& id) -> std::expected<store::Server, std::string> {
                      during = signed_in_credentials(state, id, DbServerEngine::mysql);
                      return std::unexpected(std::string("This server is no longer in the library."));
                    }};
    auto outcome = runtime::block_on(sign_in(access, "gone", DbServerEngine::mysql, "admin", "new"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "This server is no longer in the library.");
    EXPECT_FALSE(outcome.error().needs_auth);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->password, "new");
    if (c.before) {
      ASSERT_EQ(state.db_sign_ins.size(), 1u);
      EXPECT_EQ(state.db_sign_ins.at(key).user, "root");
      EXPECT_EQ(state.db_sign_ins.at(key).password, "before");
    } else {
      EXPECT_TRUE(state.db_sign_ins.empty());
    }
  }
}

}  // namespace
}  // namespace quarn::databases
