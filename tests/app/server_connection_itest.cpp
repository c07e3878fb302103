// Connecting and disconnecting a server through the dispatcher against the loopback sshd, with a
// relay in front of it that keeps a connect under way while the test disconnects.
#include <gtest/gtest.h>

#include "app/state/monitor.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/tcp_relay.hpp"

namespace quarn {
namespace {

using nlohmann::json;

// A connect is held halfway at the relay while the server is disconnected, then let go, and must
// end as an error with no trace in the session pool, the monitor or the saved last-connected time.
// A second connect through the same relay must succeed and show in all three. The helpers read the
// pool and the monitor under the mutex of each, since command work may be changing them.
bool pooled(ssh::SessionManager& pool, const std::string& id) {
  std::lock_guard guard(pool.sessions_mutex);
  return pool.sessions.contains(id);
}

bool watched(app::Monitor& monitor, const std::string& id) {
  std::lock_guard guard(monitor.watched_mutex);
  return monitor.watched.contains(id);
}

TEST(ServerConnectLoopback, ADisconnectWhileConnectingLeavesNothingConnected) {
  test::TcpRelay relay(ssh::test::port_of("QUARN_TEST_SSH_PORT"));
  auto server = ssh::test::key_server("QUARN_TEST_KEY_USER");
  server.port = relay.port();
  test::TempDir dir;
  test::Harness harness(dir.path(), {}, {server});
  // Replaced before the first dispatch, so the pool inspected below is the one the commands use.
  harness.services.app_state->sessions =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 10);
  ssh::SessionManager& pool = *harness.services.app_state->sessions;
  // Looks the server up anew on each call, so a later call sees a saved change.
  const auto last_connected = [&] {
    return app::app_state_server_by_id(*harness.services.app_state, server.id)->last_connected;
  };
  const auto before = last_connected();

  // Must precede the connect, which could otherwise finish before the disconnect is sent.
  relay.hold();
  ASSERT_TRUE(harness.dispatch(1, "server_connect", {{"id", server.id}}));
  // Without this wait the disconnect could run before the connect had begun, and the test would
  // miss the overlap.
  ASSERT_TRUE(relay.wait_accepted(1)) << "the connect never reached the relay";
  ASSERT_TRUE(harness.dispatch(2, "server_disconnect", {{"id", server.id}}));
  // Awaited while the relay still holds, so the disconnect has to answer without the connect
  // finishing first.
  auto disconnected = harness.front_end.wait_reply(2);
  ASSERT_TRUE(disconnected);
  EXPECT_TRUE(disconnected->ok) << disconnected->value;
  relay.release();

  auto connected = harness.front_end.wait_reply(1);
  ASSERT_TRUE(connected);
  EXPECT_FALSE(connected->ok);
  EXPECT_EQ(connected->value, (json{{"kind", "unreachable"},
                                    {"message", "The connection was closed while it was being opened."}}));
  EXPECT_FALSE(pooled(pool, server.id));
  EXPECT_FALSE(watched(harness.services.monitor, server.id));
  EXPECT_EQ(last_connected(), before) << "nothing saved for a server the user disconnected";

  // The disconnect counts against the connect that was under way only.
  ASSERT_TRUE(harness.dispatch(3, "server_connect", {{"id", server.id}}));
  auto again = harness.front_end.wait_reply(3);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ok) << again->value;
  EXPECT_TRUE(pooled(pool, server.id));
  EXPECT_TRUE(watched(harness.services.monitor, server.id));
  EXPECT_NE(last_connected(), before);
}

}  // namespace
}  // namespace quarn
