// Sign-in and streaming behaviours against a scripted libssh server on 127.0.0.1: what the
// loopback OpenSSH servers cannot be made to do.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "core/ssh/host_keys.hpp"
#include "core/ssh/stream_exec.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/core/ssh/scripted_ssh_server.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::ScriptedBehaviour;
using test::ScriptedSshServer;

store::Server scripted(uint16_t port) {
  // Every scripted server has a host key of its own, and the system may hand a later server the
  // port of an earlier one: the trust file of this test process starts over each time.
  std::filesystem::remove(known_hosts_file());
  store::Server s;
  s.id = "scripted-" + std::to_string(port);
  s.host = "127.0.0.1";
  s.port = port;
  s.username = "tester";
  s.auth_method = store::AuthMethod::Password;
  return s;
}

TEST(ScriptedServer, KeyboardInteractiveGetsFourAnswersAtMost) {
  for (int requests : {1, 3, 4, 6}) {
    ScriptedSshServer server(ScriptedBehaviour{.kbdint_requests = requests});
    {
      auto r = runtime::block_on(ssh_connect_and_authenticate(
          scripted(server.port()), {"s3cret", std::nullopt, std::nullopt}, 10s));
      if (requests < 4) {
        EXPECT_TRUE(r) << requests << ": " << r.error().message;
      } else {
        // Even the success that follows the fourth answer is not taken.
        ASSERT_FALSE(r) << requests;
        EXPECT_EQ(r.error().kind, ConnectError::Kind::auth_failed);
        EXPECT_EQ(r.error().message,
                  "Permission denied: the server did not accept these credentials.");
      }
    }
    const std::vector<std::string> expected(std::min(requests, 4), "s3cret");
    EXPECT_EQ(server.answers(), expected) << requests;
  }
}

// Sockets only: the runtime opens descriptors of its own (epoll, timers) on first use and keeps them.
size_t open_sockets() {
  size_t n = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    if (std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("socket:")) ++n;
  return n;
}

// libssh leaves a socket it was handed open when it frees the session: every connection kept its
// socket, and a server waiting for the end of the stream waited for ever.
TEST(ScriptedServer, ADroppedSessionLeavesNoSocketBehind) {
  ScriptedSshServer server(ScriptedBehaviour{.password = "s3cret"});
  const size_t before = open_sockets();
  {
    auto session = runtime::block_on(ssh_connect_and_authenticate(
        scripted(server.port()), {"s3cret", std::nullopt, std::nullopt}, 10s));
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_GT(open_sockets(), before);
  }
  // The engine may be freed on its own thread a moment after the last holder lets go (so may an
  // earlier test's: fewer than before is fine).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (open_sockets() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_LE(open_sockets(), before);
}

TEST(ScriptedServer, RefusedCommandEndsQuietlyWithoutStatus) {
  ScriptedSshServer server(ScriptedBehaviour{.password = "s3cret", .refuse_exec = true});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::optional<int> finished;
  {
    auto session = runtime::block_on(ssh_connect_and_authenticate(
        scripted(server.port()), {"s3cret", std::nullopt, std::nullopt}, 10s));
    ASSERT_TRUE(session) << session.error().message;
    StreamSink sink{[&](std::string line) {
                      std::lock_guard lock(mutex);
                      lines.push_back(std::move(line));
                    },
                    [&](int code) {
                      std::lock_guard lock(mutex);
                      finished = code;
                      changed.notify_all();
                    }};
    auto stop = runtime::block_on(stream_exec(*session, "echo hello", false, std::move(sink)));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return finished.has_value(); }));
  }
  EXPECT_EQ(server.exec_requests(), 1);
  EXPECT_EQ(finished, -1);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

// Waiting for the answer to a forward request (a Remote tunnel starting while the server takes
// its time) must not stop the connection's other channels, a terminal's among them: this server
// answers the request only once a command has come on another channel meanwhile.
TEST(ScriptedServer, AForwardRequestAwaitingItsAnswerLeavesTheOtherChannelsRunning) {
  ScriptedSshServer server(ScriptedBehaviour{.password = "s3cret", .forward_waits_for_exec = true});
  auto session = runtime::block_on(ssh_connect_and_authenticate(
      scripted(server.port()), {"s3cret", std::nullopt, std::nullopt}, 10s));
  ASSERT_TRUE(session) << session.error().message;
  auto client = (*session)->client;
  auto listening = runtime::spawn_future(client->listen_forward("127.0.0.1", 40123));
  for (int i = 0; i < 500 && server.forward_requests() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.forward_requests(), 1);

  auto channel = runtime::block_on(client->open_session());
  ASSERT_TRUE(channel) << channel.error().text;
  auto asked = runtime::block_on(channel->request_exec("true"));
  EXPECT_FALSE(asked) << "this server refuses the command, but answers it";
  auto listened = listening.get();
  EXPECT_TRUE(server.forward_accepted()) << "the command came while the request waited";
  ASSERT_TRUE(listened) << listened.error();
  EXPECT_EQ(*listened, 40123);
}

}  // namespace
}  // namespace quarn::ssh
