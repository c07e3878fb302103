#pragma once
// What the process and log host tests share: saved servers for the test host's logins, a shell
// on the host for setting up and checking, the host's reset, and waits on replies, channel
// messages and task ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/ssh/script_text.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::test {

inline store::Server testhost_server(const std::string& id, const std::string& user) {
  store::Server server;
  server.id = id;
  server.name = id;
  server.host = require_env("QUARN_TESTHOST_SSH_HOST");
  server.port = static_cast<std::uint16_t>(std::stoi(require_env("QUARN_TESTHOST_SSH_PORT")));
  server.username = user;
  server.auth_method = store::AuthMethod::PrivateKey;
  server.key_path = require_env("QUARN_TESTHOST_KEY");
  return server;
}

// Runs a command on the test host as `user` over OpenSSH; its standard output.
inline std::string host_run(const std::string& command, const std::string& user = "root") {
  const std::string line = "ssh -o BatchMode=yes -o UserKnownHostsFile=" +
                           ssh::shell_single_quote(require_env("QUARN_TESTHOST_KNOWN_HOSTS")) +
                           " -i " + ssh::shell_single_quote(require_env("QUARN_TESTHOST_KEY")) +
                           " " + user + "@" + require_env("QUARN_TESTHOST_SSH_HOST") + " " +
                           ssh::shell_single_quote(command) + " 2>&1";
  return shell_output(line);
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Returns the test host to the image as first booted; with `containers`, booted so that
// containers can run inside it (QUARN_TESTHOST_CONTAINERS, see tools/testhost/machine.sh).
inline void reset_testhost(bool containers = false) {
  const std::string command = std::string(containers ? "QUARN_TESTHOST_CONTAINERS=1 " : "") +
                              ssh::shell_single_quote(require_env("QUARN_SOURCE_DIR")) +
                              "/tools/testhost/reset " +
                              ssh::shell_single_quote(require_env("QUARN_TEST_ENV_DIR")) + " --image";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Returns the test host to the image unless the slot came as first booted (no test has had it).
inline void reset_testhost_unless_fresh() {
  const char* fresh = std::getenv("QUARN_TESTHOST_FRESH");
  if (fresh == nullptr || std::string(fresh) != "1") reset_testhost();
}

// Waits until `done` holds, checking every 50 ms, for at most `limit`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

struct HostHarness {
  explicit HostHarness(std::vector<store::Server> servers)
      : harness(dir.path(), {}, std::move(servers)) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 20);
  }

  // The reply to a command; fails the test when none comes within the limit.
  RecordingFrontEnd::Reply call(const std::string& command, nlohmann::json args,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::uint64_t id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, command, std::move(args))) << command;
    auto reply = harness.front_end.wait_reply(id, limit);
    EXPECT_TRUE(reply) << command << " gave no reply";
    return reply ? *reply : RecordingFrontEnd::Reply{id, false, "no reply", ""};
  }
  nlohmann::json ok(const std::string& command, nlohmann::json args,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto reply = call(command, std::move(args), limit);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    return reply.value;
  }
  std::string error(const std::string& command, nlohmann::json args) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.value;
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  // The messages received so far on a channel.
  std::vector<nlohmann::json> messages(std::uint64_t channel) {
    std::lock_guard guard(harness.front_end.mutex);
    std::vector<nlohmann::json> found;
    for (const auto& [id, message] : harness.front_end.channel_messages)
      if (id == channel) found.push_back(message);
    return found;
  }

  // The task's last reported status once it is no longer running.
  std::string task_end(const std::string& task_id) {
    std::string status;
    wait_until(
        [&] {
          for (const auto& e : harness.front_end.events_named("task-update"))
            if (e.payload["id"] == task_id && e.payload["status"] != "running")
              status = e.payload["status"];
          return !status.empty();
        },
        std::chrono::seconds(300));
    return status;
  }

  // The exit code that the task's last update carries (-2 for a cancelled run), once an update
  // carries one; none when that did not come within the limit.
  std::optional<int> task_exit(const std::string& task_id, std::chrono::seconds limit) {
    std::optional<int> code;
    wait_until(
        [&] {
          for (const auto& e : harness.front_end.events_named("task-update"))
            if (e.payload["id"] == task_id && !e.payload["exitCode"].is_null())
              code = e.payload["exitCode"].get<int>();
          return code.has_value();
        },
        limit);
    return code;
  }

  // Every output line that the task reported so far, joined by line feeds.
  std::string task_log(const std::string& task_id) {
    std::string log;
    for (const auto& e : harness.front_end.events_named("task-update"))
      if (e.payload["id"] == task_id)
        for (const auto& line : e.payload["lines"]) log += line.get<std::string>() + "\n";
    return log;
  }

  TempDir dir;
  Harness harness;
  std::uint64_t next_id = 0;
};

}  // namespace quarn::test
