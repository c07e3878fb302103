#pragma once
// A test of commands through the dispatcher over a temporary data folder, with a session pool
// that has no saved secrets; `call` answers a command's value or its error.
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::test {

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 15);
  }
  std::expected<nlohmann::json, nlohmann::json> call(std::string command, nlohmann::json args) {
    const auto id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, command, std::move(args))) << command;
    auto reply = harness.front_end.wait_reply(id);
    if (!reply) return std::unexpected(nlohmann::json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }

  TempDir dir;
  Harness harness{dir.path()};
  std::uint64_t next_id = 0;
};

}  // namespace quarn::test
