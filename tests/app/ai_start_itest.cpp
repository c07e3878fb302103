// Starting an assistant conversation: the facts of its system prompt from the library, the
// pooled session of the loopback test server and the fleet state.
#include <gtest/gtest.h>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn {
namespace {

using nlohmann::json;

struct AssistantStart {
  explicit AssistantStart(store::Server server)
      : server(std::move(server)), harness(dir.path(), {}, {this->server}) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 10);
  }
  ssh::SessionManager& pool() { return *harness.services.app_state->sessions; }
  std::size_t pooled() {
    std::lock_guard guard(pool().sessions_mutex);
    return pool().sessions.size();
  }
  // Starts `conversation` about `server_id` and answers its system prompt.
  std::string start(const std::string& conversation, const std::string& server_id) {
    const auto id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, "ai_start",
                                 {{"conversationId", conversation}, {"serverId", server_id}}));
    auto reply = harness.front_end.wait_reply(id, std::chrono::seconds(30));
    EXPECT_TRUE(reply && reply->ok && reply->value.is_null());
    std::lock_guard guard(harness.services.assistant.mutex);
    auto& conversations = harness.services.assistant.conversations;
    auto found = conversations.find(conversation);
    if (found == conversations.end()) return "not stored";
    EXPECT_TRUE(found->second.messages.empty());
    return found->second.system;
  }
  // The server section of a prompt: the lines between "Server:" and the empty line after them.
  static std::string facts(const std::string& prompt) {
    auto begin = prompt.find("\nServer:\n");
    auto end = prompt.find("\n\nAnswer the question");
    if (begin == std::string::npos || end == std::string::npos) return "no facts in: " + prompt;
    begin += 9;
    return prompt.substr(begin, end - begin);
  }

  test::TempDir dir;
  store::Server server;
  test::Harness harness;
  std::uint64_t next_id = 0;
};

TEST(AssistantStartLoopback, FactsFromLibrarySessionAndFleet) {
  auto server = ssh::test::key_server("QUARN_TEST_NOPASSWD_USER");
  server.name = "web-1";
  server.group = "Production";
  server.os_name = "Debian GNU/Linux 12 (bookworm)";
  server.kernel_version.clear();
  AssistantStart t(server);
  const std::string login = server.username + "@" + server.host;

  EXPECT_EQ(t.facts(t.start("c-unknown", "no-such-server")), "unknown");

  EXPECT_EQ(t.facts(t.start("c1", server.id)),
            "- Name: web-1 (" + login + ", group Production)\n"
            "- OS: Debian GNU/Linux 12 (bookworm), kernel unknown\n"
            "- Logged in as " + server.username + "; sudo: unknown");
  EXPECT_EQ(t.pooled(), 0u) << "starting a conversation never connects";

  auto session = runtime::block_on(ssh::session_manager_get_or_connect(t.pool(), server));
  ASSERT_TRUE(session) << session.error().message;
  {
    app::Fleet& fleet = t.harness.services.fleet;
    std::lock_guard guard(fleet.mutex);
    auto& snapshot = fleet.history.snapshots[server.id];
    snapshot.latest = fleet::HistoryPoint{1700000000, 12.6, 47.2, 81.0};
    snapshot.load1 = 0.5;
    snapshot.cores = 4;
    snapshot.failed_units = 1;
    fleet.history.snapshots["other"].failed_units = 9;
    fleet.alerts.firing.push_back({.id = "a1", .server_id = server.id, .message = "CPU high"});
    fleet.alerts.firing.push_back({.id = "a2", .server_id = "other", .message = "Other's alert"});
    fleet.alerts.firing.push_back({.id = "a3", .server_id = server.id, .message = "Disk high"});
  }
  // A conversation with history is reset by a second start under its id.
  {
    std::lock_guard guard(t.harness.services.assistant.mutex);
    t.harness.services.assistant.conversations["c1"].messages.push_back(json{{"role", "user"}});
  }
  EXPECT_EQ(t.facts(t.start("c1", server.id)),
            "- Name: web-1 (" + login + ", group Production)\n"
            "- OS: Debian GNU/Linux 12 (bookworm), kernel unknown\n"
            "- Logged in as " + server.username + "; sudo: passwordless\n"
            "- Now: CPU 13%, memory 47%, root disk 81%, load 0.50, 4 cores\n"
            "- 1 failed systemd unit(s)\n"
            "- Firing alerts: CPU high; Disk high");

  // The facts are those of the start: later metrics do not reach the conversation.
  {
    app::Fleet& fleet = t.harness.services.fleet;
    std::lock_guard guard(fleet.mutex);
    fleet.history.snapshots[server.id].latest = fleet::HistoryPoint{1700000010, 99, 99, 99};
  }
  std::lock_guard guard(t.harness.services.assistant.mutex);
  EXPECT_NE(t.harness.services.assistant.conversations["c1"].system.find("CPU 13%"),
            std::string::npos);
}

}  // namespace
}  // namespace quarn
