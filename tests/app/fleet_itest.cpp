// The fleet collector, the overview commands and the connection monitor against the loopback
// test server (the monitor through a relay that the test cuts or freezes).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/fleet/collector.hpp"
#include "app/monitor/monitor.hpp"
#include "app/state/terminals_and_tunnels.hpp"
#include "app/state/tunnel_runner.hpp"
#include "app/tray.hpp"
#include "core/activity/activity_log.hpp"
#include "core/modules/tunnels/free_port.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/tcp_relay.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the fleet collector, the overview commands and the connection monitor over real SSH
// sessions to the test server. Each test makes its own Loopback, with an empty session pool, and
// calls cycles and sweeps itself, so it knows which pass caused which event. Results are read from
// front-end events, the activity log and the pool. The monitor tests share one order: connect,
// watch, sweep once so that the session is remembered, break the link, wait until the session is
// closed, sweep again. The last test freezes the link instead, so its session stays open but
// silent.
struct Loopback {
  // The parameter has been moved from once the member is set, so the harness takes `this->server`;
  // the bare name would pass an emptied server. This relies on `dir` and `server` being declared
  // before `harness`.
  explicit Loopback(store::Server server, store::AppSettings settings = {})
      : server(std::move(server)), harness(dir.path(), settings, {this->server}) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 10);
  }
  ssh::SessionManager& pool() { return *harness.services.app_state->sessions; }
  // Throws when no session comes about, which ends the test at once: a helper that returns a value
  // cannot use ASSERT.
  std::shared_ptr<ssh::Session> connect() {
    auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool(), server));
    if (!session) throw std::runtime_error(session.error().message);
    return *session;
  }
  // The command's answer; "no reply" when none came within `limit`.
  std::expected<json, json> call(std::string command, json args,
                                 std::chrono::seconds limit = 10s) {
    // Overview commands may connect first and a frozen link answers late, so the caller can raise
    // the limit; running out of it is an error value, not a hang.
    const auto id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, command, std::move(args)));
    auto reply = harness.front_end.wait_reply(id, limit);
    if (!reply) return std::unexpected(json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }
  std::vector<json> connection_changes() {
    std::vector<json> out;
    for (auto& e : harness.front_end.events_named("connection-changed")) out.push_back(e.payload);
    return out;
  }
  // Joins title and detail so that a test can compare the whole log in one go. The newest entry
  // comes first, the reverse of connection_changes().
  std::vector<std::string> activity_titles() {
    std::vector<std::string> out;
    for (const auto& e : harness.services.activity->activity_entries())
      out.push_back(e.title + " / " + e.detail);
    return out;
  }

  test::TempDir dir;
  store::Server server;
  test::Harness harness;
  std::uint64_t next_id = 0;
};

store::Server loopback_server() {
  auto server = ssh::test::key_server("QUARN_TEST_KEY_USER");
  server.name = "loop";
  return server;
}

TEST(FleetLoopback, TwoCyclesGiveASnapshotWithEveryFigure) {
  Loopback l(loopback_server());
  // This cycle runs before anything has connected: the collector uses sessions that exist and
  // opens none itself.
  runtime::block_on(app::fleet_cycle(l.harness.context));
  EXPECT_EQ(l.harness.front_end.events_named("fleet-update").back().payload, json::object())
      << "no session: not sampled, the event still goes out";
  l.connect();
  // Being watched matters only at the end of the test, where the loss of the session has to be
  // counted for the alerts.
  l.harness.services.fleet.watched_ids = {l.server.id};
  runtime::block_on(app::fleet_cycle(l.harness.context));
  // CPU use is the difference between two readings, so the counters need time to move on.
  std::this_thread::sleep_for(1s);
  runtime::block_on(app::fleet_cycle(l.harness.context));

  const auto updates = l.harness.front_end.events_named("fleet-update");
  // One event per cycle, including the first one without a session.
  ASSERT_EQ(updates.size(), 3u);
  const json snapshot = updates.back().payload[l.server.id];
  ASSERT_TRUE(snapshot["latest"].is_object()) << snapshot;
  const json latest = snapshot["latest"];
  EXPECT_GE(latest["cpu"].get<double>(), 0);
  EXPECT_LE(latest["cpu"].get<double>(), 100);
  EXPECT_GT(latest["mem"].get<double>(), 0);
  EXPECT_GT(latest["disk"].get<double>(), 0);
  EXPECT_GT(snapshot["load1"].get<double>(), 0);
  EXPECT_GT(snapshot["memTotal"].get<double>(), 0);
  EXPECT_GT(snapshot["diskTotal"].get<double>(), 0);
  EXPECT_GT(snapshot["cores"].get<unsigned>(), 0u);
  EXPECT_TRUE(snapshot["error"].is_null());
  EXPECT_EQ(*l.call("fleet_snapshots", json::object()), updates.back().payload);
  const auto history = *l.call("fleet_history", {{"id", l.server.id}, {"range", 3600}});
  // Two readings give one point: the first serves only as the base for the second.
  EXPECT_EQ(history.size(), 1u);

  const auto line = app::fleet_tray_summary(l.harness.context).server_items.at(0).label;
  EXPECT_TRUE(line.starts_with("● loop — CPU ")) << line;
  EXPECT_EQ(app::fleet_tray_summary(l.harness.context).header, "1 of 1 server online");

  // The session goes: the next cycle clears the latest point and, for a watched server that had
  // a reading, counts the loss for the alerts.
  runtime::block_on(ssh::session_manager_drop(l.pool(), l.server.id));
  runtime::block_on(app::fleet_cycle(l.harness.context));
  const json after = l.harness.front_end.events_named("fleet-update").back().payload[l.server.id];
  EXPECT_TRUE(after["latest"].is_null());
  EXPECT_EQ(after["updated"], snapshot["updated"]);
  // The loss is noted under the alert's id, kind and server joined by "|"; the unreachable rule
  // measures its minutes from that entry.
  EXPECT_EQ(l.harness.services.fleet.alerts.first_seen.count("unreachable|" + l.server.id), 1u);
}

TEST(OverviewLoopback, InfoMetricsAndServices) {
  Loopback l(loopback_server());
  // Nothing has connected yet, so the command has to open the session itself.
  auto info = l.call("overview_info", {{"id", l.server.id}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE((*info)["hostname"].get<std::string>().empty());
  EXPECT_EQ((*info)["isRoot"], false);
  EXPECT_EQ((*info)["arch"].get<std::string>().empty(), false);

  auto first = l.call("overview_metrics", {{"id", l.server.id}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)["cpuPercent"].is_null());
  std::this_thread::sleep_for(1s);
  auto second = *l.call("overview_metrics", {{"id", l.server.id}});
  ASSERT_TRUE(second["cpuPercent"].is_number()) << second;
  EXPECT_GT(second["memTotal"].get<double>(), 0);
  EXPECT_FALSE(second["disks"].empty());
  // The command also leaves its figures in the app's state. The memory there is in units of 1e9
  // bytes, so 8,000,000,000 bytes are kept as 8.0; the percentage must be the very number of the
  // reply.
  const auto stored = app_state_server_by_id(*l.harness.services.app_state, l.server.id)->metrics;
  EXPECT_EQ(stored.cpu_usage_percent, second["cpuPercent"].get<double>());
  EXPECT_EQ(stored.memory_total_gb, second["memTotal"].get<double>() / 1e9);
  EXPECT_FALSE(stored.uptime_string.empty());

  // A disconnect forgets the CPU sample: the first reading after reconnecting has none to compare.
  ASSERT_TRUE(l.call("server_disconnect", {{"id", l.server.id}}));
  // Connects again by itself after the disconnect, so a missing CPU figure here means a forgotten
  // sample, not a failed call.
  auto reconnected = l.call("overview_metrics", {{"id", l.server.id}});
  ASSERT_TRUE(reconnected) << reconnected.error();
  EXPECT_TRUE((*reconnected)["cpuPercent"].is_null()) << *reconnected;

  auto services = l.call("overview_services", {{"id", l.server.id}});
  ASSERT_TRUE(services) << services.error();
  EXPECT_TRUE((*services)["units"].is_array());

  // An id that is not in the library is answered with a plain sentence.
  EXPECT_EQ(l.call("overview_info", {{"id", "gone"}}).error(),
            "This server is no longer in the library.");
}

// Puts a relay between the app and the test server, so a test can break the link while the server
// itself keeps running. The relay belongs to the fixture and so outlives the Loopback that each
// test makes in its body.
class MonitorLoopback : public ::testing::Test {
 protected:
  MonitorLoopback()
      : relay(static_cast<std::uint16_t>(std::stoi(test::require_env("QUARN_TEST_SSH_PORT")))) {}

  // Only the port differs from the direct server. Host keys are looked up by host and port, so the
  // relay's port has its own lines in the trust file.
  store::Server relayed() {
    auto server = loopback_server();
    server.port = relay.port();
    return server;
  }
  // Returns when the whole pass is over, with any reconnect attempt it made, so the events can be
  // checked right after it.
  void sweep(Loopback& l) { runtime::block_on(app::monitor_sweep(l.harness.context)); }
  // Waits until the session layer has noticed the cut connection.
  static void wait_closed(const std::shared_ptr<ssh::Session>& session) {
    // Waits up to 300 x 100 ms, 30 seconds. Without this wait a sweep could still find the session
    // open and see no loss.
    for (int i = 0; i < 300 && !session->closed(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(session->closed());
  }

  test::TcpRelay relay;
};

TEST_F(MonitorLoopback, CutThenBackGivesReconnectingAndRestored) {
  Loopback l(relayed());
  auto session = l.connect();
  app::monitor_watch_server(l.harness.services.monitor, l.server.id);
  sweep(l);
  EXPECT_TRUE(l.connection_changes().empty()) << "a new session is only remembered";
  relay.cut();
  wait_closed(session);
  // The link is back before the sweep, so the loss, the attempt and its success all fall into one
  // pass.
  relay.restore();
  sweep(l);
  EXPECT_EQ(l.connection_changes(),
            (std::vector<json>{{{"id", l.server.id}, {"state", "reconnecting"}, {"error", nullptr}},
                               {{"id", l.server.id}, {"state", "restored"}, {"error", nullptr}}}));
  EXPECT_EQ(l.activity_titles(),
            (std::vector<std::string>{"Reconnected / The SSH connection is back.",
                                      "Connection lost / The SSH connection dropped."}));
  EXPECT_EQ(l.harness.front_end.events_named("tunnels-changed").size(), 1u);
  auto live = ssh::session_manager_get(l.pool(), l.server);
  ASSERT_TRUE(live);
  // The old session is still held by the test, so its address cannot be reused and a different
  // pointer means a new session.
  EXPECT_NE(live, session);
  sweep(l);
  EXPECT_EQ(l.connection_changes().size(), 2u) << "a live, unchanged session gives nothing";
}

TEST_F(MonitorLoopback, CutAndRestoredWithAutoReconnect) {
  Loopback l(relayed());
  auto session = l.connect();
  app::monitor_watch_server(l.harness.services.monitor, l.server.id);
  sweep(l);
  EXPECT_TRUE(l.connection_changes().empty()) << "a new session is only remembered";

  relay.cut();
  wait_closed(session);
  // The link stays down for both sweeps. Each one reports "reconnecting" twice, first without an
  // error and then with the reason the attempt failed, which makes four events. The log and the
  // tunnels hear of the loss once, not once per attempt.
  sweep(l);
  sweep(l);
  const auto changes = l.connection_changes();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], (json{{"id", l.server.id}, {"state", "reconnecting"}, {"error", nullptr}}));
  EXPECT_EQ(changes[1]["state"], "reconnecting");
  EXPECT_TRUE(changes[1]["error"].is_string()) << changes[1];
  EXPECT_EQ(changes[2]["error"], nullptr);
  EXPECT_EQ(l.activity_titles(),
            (std::vector<std::string>{"Connection lost / The SSH connection dropped."}));
  EXPECT_EQ(l.harness.front_end.events_named("tunnels-changed").size(), 1u);

  relay.restore();
  sweep(l);
  EXPECT_EQ(l.connection_changes().back(),
            (json{{"id", l.server.id}, {"state", "restored"}, {"error", nullptr}}));
  EXPECT_EQ(l.activity_titles().front(), "Reconnected / The SSH connection is back.");
  ASSERT_TRUE(ssh::session_manager_get(l.pool(), l.server));
  // The count is taken after the restore, so the next sweep is measured alone.
  const auto count = l.connection_changes().size();
  sweep(l);
  EXPECT_EQ(l.connection_changes().size(), count) << "a live, unchanged session gives nothing";
}

TEST_F(MonitorLoopback, WithoutAutoReconnectOneLostEventAndNoAttempts) {
  store::AppSettings settings;
  settings.auto_reconnect = false;
  Loopback l(relayed(), settings);
  auto session = l.connect();
  app::monitor_watch_server(l.harness.services.monitor, l.server.id);
  sweep(l);
  relay.cut();
  wait_closed(session);
  relay.restore();  // reachable again, but nothing may connect it
  // The first sweep reports the loss and the second must stay silent. A reachable server makes the
  // check strict: an attempt would succeed and leave a session in the pool.
  sweep(l);
  sweep(l);
  EXPECT_EQ(l.connection_changes(),
            (std::vector<json>{{{"id", l.server.id}, {"state", "lost"},
                                {"error", "The SSH connection was lost."}}}));
  EXPECT_FALSE(ssh::session_manager_get(l.pool(), l.server)) << "no reconnect attempt";

  // A session opened elsewhere (the user connecting again) ends the loss with "restored".
  l.connect();
  sweep(l);
  EXPECT_EQ(l.connection_changes().back()["state"], "restored");
  // The return is sent as an event but adds no entry to the log; with automatic reconnects it adds
  // "Reconnected".
  EXPECT_EQ(l.activity_titles().size(), 1u);
}

TEST_F(MonitorLoopback, ReconnectFinishingAfterADisconnectIsDropped) {
  Loopback l(relayed());
  auto session = l.connect();
  app::monitor_watch_server(l.harness.services.monitor, l.server.id);
  sweep(l);
  relay.cut();
  wait_closed(session);
  relay.restore(1500ms);
  // The sweep has to run beside the test, as the server is forgotten in the middle of it: the
  // relay is given 1500 ms, the forget comes after about 500.
  auto sweeping = runtime::spawn_future(app::monitor_sweep(l.harness.context));
  std::this_thread::sleep_for(500ms);
  app::monitor_forget_server(l.harness.services.monitor, l.server.id);
  // Waits for the sweep to end before anything is checked; otherwise a late "restored" could slip
  // past the loop below.
  sweeping.get();
  for (const auto& change : l.connection_changes()) EXPECT_NE(change["state"], "restored");
  EXPECT_FALSE(ssh::session_manager_get(l.pool(), l.server));
  // The map is read directly and so needs the pool's lock. Looking for the entry itself is
  // stricter than asking for a session.
  std::lock_guard guard(l.pool().sessions_mutex);
  EXPECT_FALSE(l.pool().sessions.contains(l.server.id)) << "not left in the pool";
}

// The server comes back with another host key than the one learned: the monitor stops at the
// first attempt, says why, and never tries again behind the user's back.
TEST_F(MonitorLoopback, ChangedHostKeyStopsTheReconnects) {
  Loopback l(relayed());
  auto session = l.connect();
  app::monitor_watch_server(l.harness.services.monitor, l.server.id);
  sweep(l);
  // The trust file now holds another ed25519 key for the server (the type it presents).
  const auto field = ssh::known_hosts_host_field(l.server.host, l.server.port);
  // `kept` collects the whole file, with one line changed, and is compared with the file again at
  // the end.
  std::string kept, line;
  bool replaced = false;
  for (std::ifstream in(ssh::known_hosts_file()); std::getline(in, line);) {
    // Only this server's ed25519 line is exchanged, for a key of the same type. The host is then
    // known with another key, rather than being new or known only by other key types.
    if (line.starts_with(field + " ssh-ed25519 ")) {
      line = field + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHDA3RV/wtzwC+Zuk6f0HpMr997XGLdq+coY4bTDFVQf";
      replaced = true;
    }
    kept += line + "\n";
  }
  ASSERT_TRUE(replaced) << "the server's learned ed25519 line";
  // The temporary stream is flushed and closed at the end of this statement, so the sweep reads
  // the complete file.
  std::ofstream(ssh::known_hosts_file()) << kept;

  relay.cut();
  wait_closed(session);
  relay.restore();
  // The link works again, so the host key alone is what stops this attempt.
  sweep(l);
  const std::string sentence = "The server's identity (host key) has changed since you last connected.";
  EXPECT_EQ(l.connection_changes(),
            (std::vector<json>{{{"id", l.server.id}, {"state", "reconnecting"}, {"error", nullptr}},
                               {{"id", l.server.id}, {"state", "hostKeyChanged"}, {"error", sentence}}}));
  EXPECT_EQ(l.activity_titles(),
            (std::vector<std::string>{"Host key refused / " + sentence,
                                      "Connection lost / The SSH connection dropped."}));
  // Two more passes over a reachable server: the refusal lasts, with no new event and no new log
  // entry.
  sweep(l);
  sweep(l);
  EXPECT_EQ(l.connection_changes().size(), 2u) << "no further attempt";
  EXPECT_EQ(l.activity_titles().size(), 2u);
  std::stringstream after;
  after << std::ifstream(ssh::known_hosts_file()).rdbuf();
  EXPECT_EQ(after.str(), kept) << "the trust file is the user's to change";
}

// The activity log keeps each failed connect asked for by the user, with the error's sentence.
TEST(ConnectLoopback, FailedConnectsAreLogged) {
  auto refused = loopback_server();
  refused.id = "refused-login";
  // A key file that does not exist: the login fails on the app's side, before the server could
  // judge any key.
  refused.key_path = test::require_env("QUARN_TEST_KEY") + ".missing";
  auto closed = loopback_server();
  closed.id = "closed-port";
  // A port that was just found free has no listener, so the connection itself fails.
  closed.port = tunnels::find_free_local_port(32000);
  Loopback l(refused);
  // Loopback takes one server, so the second is added to the library afterwards.
  l.harness.services.app_state->change_servers(
      [&](std::vector<store::Server>& library) { library.push_back(closed); });
  EXPECT_EQ(l.call("server_connect", {{"id", refused.id}}).error()["kind"], "authFailed");
  EXPECT_EQ(l.call("server_connect", {{"id", closed.id}}).error()["kind"], "unreachable");
  const auto entries = l.harness.services.activity->activity_entries();
  ASSERT_EQ(entries.size(), 2u);
  // The newest entry comes first, so index 1 is the login that was tried first. Entries carry the
  // server's name, which both servers share, and not its id.
  EXPECT_EQ(entries[1].server, "loop");
  EXPECT_EQ(entries[1].title, "Login failed");
  EXPECT_TRUE(entries[1].detail.starts_with("Could not load the key ")) << entries[1].detail;
  EXPECT_EQ(entries[0].title, "Could not connect");
  EXPECT_EQ(entries[0].kind, activity::ActivityKind::error);
}

// Whether something here accepts a TCP connection on 127.0.0.1:`port`.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A zero from connect means that something listens on the port. The connection is closed again
  // at once, as no data is needed.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A link that dies without closing (the relay swallows every packet) under a running Remote
// tunnel. Moving the tunnels to the session stops the forward under the tunnels' lock, and the
// server never answers its cancel request: the tunnel list must still answer, and the restarted
// tunnel, whose request waits behind that cancel, must end in its error state with its own
// sentence within its own limit, not with the connection's end a keepalive later.
TEST_F(MonitorLoopback, TunnelsOnAFrozenLinkAnswerAndEndInTheirErrorState) {
  Loopback l(relayed());
  l.connect();
  // The server is to listen on `remote_port`, which is found free on this machine since the test
  // server runs here too. Nothing has to answer on the target port 9: the test asks only whether
  // the server listens.
  tunnels::Tunnel tunnel{.id = "frozen-remote",
                         .name = "back",
                         .server_id = l.server.id,
                         .kind = tunnels::TunnelKind::Remote,
                         .local_port = 0,
                         .target_host = "127.0.0.1",
                         .target_port = 9,
                         .remote_port = tunnels::find_free_local_port(31000),
                         .auto_start = true};
  // The restart below is given only a server id, so it has to find the tunnel in the stored list.
  ASSERT_TRUE(app::edit_tunnels(l.harness.context, [&](std::vector<tunnels::Tunnel>& list) {
    list.push_back(tunnel);
    return true;
  }));
  auto started = runtime::block_on(app::start_tunnel(l.harness.context, tunnel));
  ASSERT_TRUE(started) << started.error();
  // Shows that a real forward is running before the freeze; without one the restart would have
  // nothing to cancel.
  ASSERT_TRUE(accepts(tunnel.remote_port)) << "the server listens for the tunnel";
  const auto changes_before = l.harness.front_end.events_named("tunnels-changed").size();

  // Unlike a cut, a freeze leaves the session looking open, so requests are still sent and wait
  // for answers that do not come.
  relay.freeze();
  app::restart_server_tunnels(l.harness.context, l.server.id);
  std::this_thread::sleep_for(500ms);  // the restart takes the running forward under the lock
  // Far above the cancel's own limit, far below the keepalive's end of the connection.
  auto listed = l.call("tunnels_list", json::object(), 40s);
  ASSERT_TRUE(listed) << "tunnels_list hung behind the stop: " << listed.error();
  EXPECT_EQ((*listed)["active"], json::array()) << "answered after the stop took the forward";

  // The start on the dead session fails once its request has waited its limit.
  json state;
  // Up to 150 polls, one second apart. Each poll must also get its answer, so the list is checked
  // during the whole wait and not just once.
  for (int i = 0; i < 150; ++i) {
    auto polled = l.call("tunnels_list", json::object(), 40s);
    ASSERT_TRUE(polled) << "tunnels_list hung: " << polled.error();
    state = *polled;
    if (state["errors"].contains(tunnel.id)) break;
    std::this_thread::sleep_for(1s);
  }
  ASSERT_TRUE(state["errors"].contains(tunnel.id)) << state;
  EXPECT_EQ(state["errors"][tunnel.id],
            "The server did not answer the request to listen on 127.0.0.1:" +
                std::to_string(tunnel.remote_port) + ".");
  // Neither busy nor active: the tunnel has come to rest in its error and is not still being
  // started.
  EXPECT_EQ(state["busy"], json::array());
  EXPECT_EQ(state["active"], json::array());
  // The restart ends with its own event after the start's two.
  for (int i = 0; i < 100 && l.harness.front_end.events_named("tunnels-changed").size() <
                                 changes_before + 3;
       ++i)
    std::this_thread::sleep_for(100ms);
  // The loop above ends at three or more events or after about 10 seconds, so this equality also
  // catches one event too many.
  EXPECT_EQ(l.harness.front_end.events_named("tunnels-changed").size(), changes_before + 3);
}

}  // namespace
}  // namespace quarn
