// Asking in an assistant conversation against a local stand-in of the model service: the time
// limit of the whole request, a port that nothing listens on, and a conversation ended while its
// question is under way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/commands/ai_key.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stand-in over plain HTTP on loopback, answering what `script` says.
struct StandIn {
  StandIn() {
    fs::path source = fs::path(QUARN_FIXTURES_DIR).parent_path() / "app" / "ai_stand_in.py";
    fs::path port_file = root / "port";
    pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", source.c_str(), (root / "requests").c_str(),
             (root / "script").c_str(), port_file.c_str(), nullptr);
      _exit(127);
    }
    // Bounds a hang only: starting python can take seconds on a loaded machine.
    for (int i = 0; i < 1200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
    url = "http://127.0.0.1:" + read(port_file);
  }
  ~StandIn() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  void script(const json& reply) { std::ofstream(root / "script") << reply.dump(); }
  std::size_t requests() {
    std::string text = read(root / "requests");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  test::TempDir dir;
  fs::path root = dir.path();
  pid_t pid = -1;
  std::string url;
};

struct Asking {
  Asking() : harness(dir.path()) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 10);
    auto credentials = harness.services.app_state->sessions->credentials;
    EXPECT_TRUE(secrets::secret_set_kind(*credentials, secrets::SecretKind::password,
                                         app::ai_key_owner, std::string("sk-ant-test-key")));
  }
  std::uint64_t send(std::string command, json args) {
    EXPECT_TRUE(harness.dispatch(++next_id, std::move(command), std::move(args)));
    return next_id;
  }
  std::expected<json, json> reply(std::uint64_t id, std::chrono::seconds limit = 30s) {
    auto reply = harness.front_end.wait_reply(id, limit);
    if (!reply) return std::unexpected(json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }
  std::expected<json, json> call(std::string command, json args) {
    return reply(send(std::move(command), std::move(args)));
  }
  std::size_t history(const std::string& id) {
    std::lock_guard guard(harness.services.assistant.mutex);
    auto& conversations = harness.services.assistant.conversations;
    auto found = conversations.find(id);
    return found == conversations.end() ? 999 : found->second.messages.size();
  }

  test::TempDir dir;
  test::Harness harness;
  std::uint64_t next_id = 0;
};

const json usable_reply = {
    {"status", 200},
    {"json",
     {{"content", {{{"type", "text"}, {"text", R"({"explanation":"ok","commands":[]})"}}}}}}};

TEST(AssistantAsk, TimeLimitAndUnreachableService) {
  StandIn stand_in;
  setenv("QUARN_AI_URL", stand_in.url.c_str(), 1);
  Asking t;
  t.harness.services.assistant.request_time_limit = 1500ms;
  ASSERT_TRUE(t.call("ai_start", {{"conversationId", "c"}, {"serverId", "none"}}));

  json slow = usable_reply;
  slow["delay"] = 4;
  stand_in.script(slow);
  auto late = t.call("ai_ask", {{"conversationId", "c"}, {"text", "Why?"}});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().get<std::string>().starts_with("Could not reach the Anthropic API: "))
      << late.error();
  EXPECT_NE(late.error().get<std::string>().find("timed out"), std::string::npos) << late.error();
  EXPECT_EQ(t.history("c"), 0u);

  stand_in.script(usable_reply);
  auto answered = t.call("ai_ask", {{"conversationId", "c"}, {"text", "Why?"}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(t.history("c"), 2u);

  // Nothing listens on port 9 of loopback.
  setenv("QUARN_AI_URL", "http://127.0.0.1:9", 1);
  auto closed = t.call("ai_ask", {{"conversationId", "c"}, {"text", "Why?"}});
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().get<std::string>().starts_with("Could not reach the Anthropic API: "))
      << closed.error();
  EXPECT_EQ(t.history("c"), 2u);

  // Plain http elsewhere than loopback would carry the key in clear: never sent.
  setenv("QUARN_AI_URL", "http://example.com", 1);
  auto refused = t.call("ai_ask", {{"conversationId", "c"}, {"text", "Why?"}});
  EXPECT_EQ(refused, std::unexpected(json("The Anthropic API address must use https: http://example.com")));
  unsetenv("QUARN_AI_URL");
}

TEST(AssistantAsk, EndedWhileAskingAnswersButKeepsNothing) {
  StandIn stand_in;
  setenv("QUARN_AI_URL", stand_in.url.c_str(), 1);
  Asking t;
  ASSERT_TRUE(t.call("ai_start", {{"conversationId", "c"}, {"serverId", "none"}}));
  json slow = usable_reply;
  slow["delay"] = 1;
  stand_in.script(slow);
  auto asked = t.send("ai_ask", {{"conversationId", "c"}, {"text", "Why?"}});
  for (int i = 0; i < 600 && stand_in.requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stand_in.requests(), 1u);
  ASSERT_TRUE(t.call("ai_end", {{"conversationId", "c"}}));
  auto answered = t.harness.front_end.wait_reply(asked, 30s);
  ASSERT_TRUE(answered && answered->ok);
  EXPECT_EQ(answered->text, R"({"explanation":"ok","commands":[]})");
  EXPECT_EQ(t.history("c"), 999u) << "the ended conversation is not brought back";
  unsetenv("QUARN_AI_URL");
}

}  // namespace
}  // namespace quarn
