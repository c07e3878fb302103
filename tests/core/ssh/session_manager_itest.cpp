#include "core/ssh/session_manager.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/engine.hpp"
#include "core/ssh/exec.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/tcp_relay.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::key_server;

TEST(SessionManagerLoopback, ConcurrentCallsMakeOneConnection) {
  SessionManager pool(std::make_shared<secrets::MemoryStore>(), 10);
  auto server = key_server("QUARN_TEST_KEY_USER");
  EXPECT_FALSE(session_manager_get(pool, server));
  std::vector<std::future<std::expected<std::shared_ptr<Session>, ConnectError>>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(runtime::spawn_future(session_manager_get_or_connect(pool, server)));
  std::shared_ptr<Session> first;
  for (auto& c : calls) {
    auto s = c.get();
    ASSERT_TRUE(s) << s.error().message;
    if (!first) first = *s;
    EXPECT_EQ(s->get(), first.get());
  }
  EXPECT_EQ(session_manager_get(pool, server), first);
}

// Fast commands on one pooled session, one after another and many at once: every run must
// start and report its status. The connection's own thread is stalled now and then, as a loaded
// machine does, so that a run's exec reply and its close often arrive in one read; that once made
// the run fail with "Could not start the command: The connection is closed.".
TEST(SessionManagerLoopback, ManyRunsOnOnePooledSessionAllStart) {
  SessionManager pool(std::make_shared<secrets::MemoryStore>(), 10);
  auto server = key_server("QUARN_TEST_KEY_USER");
  auto session = runtime::block_on(session_manager_get_or_connect(pool, server));
  ASSERT_TRUE(session) << session.error().message;
  std::atomic<bool> done{false};
  std::thread staller([engine = (*session)->client->engine(), &done] {
    while (!done) {
      engine->post([] { std::this_thread::sleep_for(3ms); });
      std::this_thread::sleep_for(4ms);
    }
  });

  std::map<std::string, int> failures;
  auto tally = [&](const ExecOutput& out) {
    if (out.exit_code != 0 || !out.stderr_text.empty())
      ++failures[std::to_string(out.exit_code) + " " + out.stderr_text];
  };
  for (int i = 0; i < 500; ++i)
    tally(runtime::block_on(session_manager_run(pool, server, "true", std::nullopt, 20s, false)));
  for (int wave = 0; wave < 5; ++wave) {
    std::vector<std::future<ExecOutput>> runs;
    for (int i = 0; i < 60; ++i)
      runs.push_back(runtime::spawn_future(
          session_manager_run(pool, server, "true", std::nullopt, 20s, false)));
    for (auto& r : runs) tally(r.get());
  }
  done = true;
  staller.join();
  for (const auto& [what, count] : failures) ADD_FAILURE() << count << " runs failed: " << what;
  EXPECT_EQ(session_manager_get(pool, server), *session);
  runtime::block_on(session_manager_close_all(pool));
}

// Keepalive with shortened timings: a healthy idle link stays up because the server answers the
// probes; a link whose server process is frozen (SIGSTOP: the TCP connection stays up, nothing
// answers) is ended after the unanswered probes, fails the call waiting on it, and leaves the
// pool.
TEST(SessionManagerLoopback, KeepaliveKeepsIdleLinksAndEndsFrozenOnes) {
  const auto interval = 200ms;
  const int limit = 3;
  override_ssh_client_config(ClientConfig{.keepalive_interval = interval, .keepalive_limit = limit});
  struct Restore {
    ~Restore() { override_ssh_client_config(std::nullopt); }
  } restore;

  SessionManager pool(std::make_shared<secrets::MemoryStore>(), 10);
  auto server = key_server("QUARN_TEST_KEY_USER");
  server.id = "keepalive-test";
  auto session = runtime::block_on(session_manager_get_or_connect(pool, server));
  ASSERT_TRUE(session) << session.error().message;
  auto sshd = runtime::block_on(ssh_exec_collect(**session, "echo $PPID", std::nullopt, 20s, false));
  const pid_t sshd_pid = std::stoi(sshd.stdout_text);

  std::this_thread::sleep_for(interval * (limit + 1) * 3);
  EXPECT_EQ(session_manager_get(pool, server), *session) << "an answering server was dropped";

  // The command freezes the connection's own server process; it never answers, so it is the
  // call left waiting on the dead link.
  auto waiting = runtime::spawn_future(
      session_manager_run(pool, server, "kill -STOP $PPID", std::nullopt, 600s, false));
  const auto frozen = std::chrono::steady_clock::now();
  while (!(*session)->closed() && std::chrono::steady_clock::now() - frozen < 30s)
    std::this_thread::sleep_for(20ms);
  const auto noticed = std::chrono::steady_clock::now() - frozen;
  kill(sshd_pid, SIGCONT);
  kill(sshd_pid, SIGTERM);

  ASSERT_TRUE((*session)->closed()) << "the frozen link was never noticed";
  // Not before the unanswered probes, and about (limit + 1) intervals after the last message.
  EXPECT_GE(noticed, interval * limit);
  EXPECT_LT(noticed, 10s);
  auto out = waiting.get();
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_FALSE(session_manager_get(pool, server));
  runtime::block_on(session_manager_close_all(pool));
}

// Every end of a signed-in connection goes to standard error with its cause, through a relay
// that the test closes or freezes (keepalive shortened).
TEST(SessionManagerLoopback, EverySessionEndIsLoggedWithItsCause) {
  override_ssh_client_config(ClientConfig{.keepalive_interval = 200ms, .keepalive_limit = 3});
  struct Restore {
    ~Restore() { override_ssh_client_config(std::nullopt); }
  } restore;
  enum class End { close, cut, freeze };
  const struct {
    End end;
    std::string cause;
  } cases[] = {{End::close, "closed by us"},
               {End::cut, "read error (Socket error: disconnected)"},
               {End::freeze, "no answer to 3 keepalive probes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    quarn::test::TcpRelay relay(test::port_of("QUARN_TEST_SSH_PORT"));
    auto server = key_server("QUARN_TEST_KEY_USER");
    server.port = relay.port();
    ::testing::internal::CaptureStderr();
    auto session = test::connect_or_fail(server);
    if (c.end == End::close) runtime::block_on(close_connection(*session));
    if (c.end == End::cut) relay.cut();
    if (c.end == End::freeze) relay.freeze();
    for (int i = 0; i < 1000 && !session->closed(); ++i) std::this_thread::sleep_for(20ms);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session->closed());
    EXPECT_NE(logged.find("quarn: SSH session " + server.username + "@" + server.host + ":" +
                          std::to_string(server.port) + " ended: " + c.cause + "\n"),
              std::string::npos)
        << logged;
  }
}

// A link that drops everything during an upload: the relay stops reading, so the socket's small
// send buffer fills and stays full. The connection's loop must go on (nothing waits in a socket
// write), the keepalive ends the link in its time and the writer hears of it.
TEST(SessionManagerLoopback, KeepaliveEndsALinkThatStallsDuringAnUpload) {
  override_ssh_client_config(ClientConfig{.keepalive_interval = 200ms, .keepalive_limit = 3});
  struct Restore {
    ~Restore() { override_ssh_client_config(std::nullopt); }
  } restore;
  auto relay = std::make_optional<quarn::test::TcpRelay>(test::port_of("QUARN_TEST_SSH_PORT"));
  auto server = key_server("QUARN_TEST_KEY_USER");
  server.port = relay->port();
  auto session = test::connect_or_fail(server);
  // A fixed buffer, so that the kernel does not grow it past what the server's window lets out.
  const int small = 16384;
  const int fd = ssh_get_fd(session->client->engine()->session());
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  auto opened = runtime::block_on(open_channel_with_retry(*session));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(runtime::block_on(opened->request_exec("cat > /dev/null")));
  ::testing::internal::CaptureStderr();
  relay->stall();
  auto upload = [](Channel ch) -> Task<std::expected<void, std::string>> {
    for (int i = 0; i < 64; ++i) {
      auto writing = ch.write(std::string(256 * 1024, 'u'));
      auto written = co_await std::move(writing);
      if (!written) co_return written;
    }
    co_return std::expected<void, std::string>{};
  };
  auto uploading = runtime::spawn_future(upload(*opened));
  const auto stalled = std::chrono::steady_clock::now();
  while (!session->closed() && std::chrono::steady_clock::now() - stalled < 20s)
    std::this_thread::sleep_for(20ms);
  const auto noticed = std::chrono::steady_clock::now() - stalled;
  const bool closed = session->closed();
  // Without an end the connection's thread may be held in its write: closing the relay's sockets
  // over the bytes they never read resets the connection, which frees it.
  if (!closed) relay.reset();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed) << "the stalled link was never noticed";
  EXPECT_LT(noticed, 5s);
  EXPECT_NE(logged.find("ended: no answer to 3 keepalive probes"), std::string::npos) << logged;
  EXPECT_FALSE(uploading.get()) << "the upload was answered as written";
}

TEST(SessionManagerLoopback, SignatureDecidesReuse) {
  SessionManager pool(std::make_shared<secrets::MemoryStore>(), 10);
  auto server = key_server("QUARN_TEST_KEY_USER");
  auto a = runtime::block_on(session_manager_get_or_connect(pool, server));
  ASSERT_TRUE(a);
  auto renamed = server;
  renamed.name = "another name";
  renamed.tags = {"x"};
  EXPECT_EQ(session_manager_get(pool, renamed), *a);

  auto moved = server;
  moved.host = "localhost";
  EXPECT_FALSE(session_manager_get(pool, moved));
  auto b = runtime::block_on(session_manager_get_or_connect(pool, moved));
  ASSERT_TRUE(b);
  EXPECT_NE(b->get(), a->get());
  // The stale session was disconnected when it was replaced.
  EXPECT_TRUE((*a)->closed());

  runtime::block_on(session_manager_drop(pool, server.id));
  EXPECT_TRUE((*b)->closed());
  EXPECT_FALSE(session_manager_get(pool, moved));
  runtime::block_on(session_manager_drop(pool, "no-such-server"));
  runtime::block_on(session_manager_close_all(pool));
}

TEST(SessionManagerLoopback, EndedConnectionIsReplacedAndRunReportsFailures) {
  auto store = std::make_shared<secrets::MemoryStore>();
  SessionManager pool(store, 10);
  auto server = key_server("QUARN_TEST_ROOT_USER");
  auto a = runtime::block_on(session_manager_get_or_connect(pool, server));
  ASSERT_TRUE(a);
  // The server side ends the connection: kill this login's sshd process.
  runtime::block_on(ssh_exec_collect(**a, "kill -TERM $PPID", std::nullopt, 10s, false));
  for (int i = 0; i < 50 && !(*a)->closed(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE((*a)->closed());
  EXPECT_FALSE(session_manager_get(pool, server));
  auto out =
      runtime::block_on(session_manager_run(pool, server, "echo again", std::nullopt, 20s, false));
  EXPECT_EQ(out.stdout_text, "again\n");

  auto pw = test::password_server("QUARN_TEST_PASSWORD_USER");
  ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::password, pw.id, "wrong"));
  auto failed = runtime::block_on(session_manager_run(pool, pw, "true", std::nullopt, 20s, false));
  EXPECT_EQ(failed.exit_code, -1);
  EXPECT_EQ(failed.stdout_text, "");
  EXPECT_EQ(failed.stderr_text, "Permission denied: the server did not accept these credentials.");
  runtime::block_on(session_manager_close_all(pool));
  EXPECT_TRUE(pool.sessions.empty());
}

}  // namespace
}  // namespace quarn::ssh
