#include "app/commands/server_connection.hpp"

#include <algorithm>
#include <chrono>

#include "app/commands/host_key_json.hpp"
#include "app/commands/library_state.hpp"
#include "app/monitor/monitor.hpp"
#include "app/state/db_client.hpp"
#include "app/state/services.hpp"
#include "app/state/terminals_and_tunnels.hpp"
#include "core/modules/servers/open_session.hpp"
#include "core/ssh/connection_test.hpp"
#include "core/ssh/exec.hpp"
#include "core/store/server_input.hpp"

namespace quarn::app {

namespace {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the origin of lastConnected.
constexpr double reference_epoch = 978307200;

// Moves the Unix time to the later origin, keeping fractions of a second: a Unix time of 978307260
// gives 60.0.
double now_since_2001() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() - reference_epoch;
}

// Built outside the coroutine: GCC 12 destroys the temporaries of a braced JSON initialiser in a
// co_return twice.
ipc::Json test_reply(const ssh::ConnectionTestResult& result) {
  // The ok flag is derived from the absence of an error, so the two cannot contradict each other.
  // The host key is included whether the test succeeded or failed.
  return {{"ok", !result.error},
          {"error", result.error ? connect_error_json(*result.error) : ipc::Json(nullptr)},
          {"hostKey", host_key_json(result.host_key)}};
}

// Uses find and not [], so that asking about a server that was never disconnected gives 0 without
// adding an entry.
std::uint64_t disconnect_count(AppState& state, const std::string& id) {
  std::lock_guard guard(state.disconnects_mutex);
  auto found = state.disconnects.find(id);
  return found == state.disconnects.end() ? 0 : found->second;
}

void count_disconnect(AppState& state, const std::string& id) {
  std::lock_guard guard(state.disconnects_mutex);
  // A missing entry starts at zero, so the first disconnect makes it 1. Only a change of the
  // number matters to server_connect, not its size.
  ++state.disconnects[id];
}

// Keeps a test from being given less than three seconds: a setting of 0 or 2 becomes 3, while 10
// stays 10.
std::chrono::seconds connect_limit(ipc::Call& call) {
  return std::chrono::seconds(std::max<std::uint64_t>(session_pool(call).connect_timeout_secs, 3));
}

}  // namespace

// Runs in a fixed order: look up, open, check for a disconnect, update the record, start tunnels
// and monitoring. Connection errors, an unknown server among them, are returned as connect-error
// JSON, whereas a bad id argument returns the plain argument error.
runtime::Task<ipc::CommandReply> server_connect(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) {
    co_return std::unexpected(
        connect_error_json({ssh::ConnectError::Kind::unreachable, server.error()}));
  }
  // Must be read before the first co_await. If the count is 2 here and 3 once the session is open,
  // a disconnect ran in between and the new session has to go.
  const std::uint64_t disconnects_before = disconnect_count(state, *id);
  auto opening = servers::open_session(session_pool(call), *server);
  auto opened = co_await std::move(opening);
  if (!opened) {
    record_connect_failure(call.app, server->name, opened.error());
    co_return std::unexpected(connect_error_json(opened.error()));
  }
  // Both references point into opened, which therefore has to stay alive and unmoved until the
  // reply is built. The entries are used by position: system name, kernel version, architecture.
  const auto& lines = opened->system;
  const std::string& name = lines[0];

  // The user disconnected while this connect was under way: that disconnect found nothing to
  // close, so the session must not stay pooled, watched and tunnelled behind the user's back.
  if (disconnect_count(state, *id) != disconnects_before) {
    auto dropping = ssh::session_manager_drop(session_pool(call), *id);
    co_await std::move(dropping);
    const ssh::ConnectError closed{ssh::ConnectError::Kind::unreachable,
                                   "The connection was closed while it was being opened."};
    co_return std::unexpected(connect_error_json(closed));
  }

  // The record is searched again because the library may have changed during the wait; a server
  // deleted meanwhile is skipped, not added back.
  state.change_servers([&](std::vector<store::Server>& library) {
    auto found = std::ranges::find(library, *id, &store::Server::id);
    if (found == library.end()) return;
    // An empty name means the system details were not obtained, so the earlier name, kernel and
    // architecture are kept. The connection time is updated either way.
    if (!name.empty()) {
      found->os_name = name;
      found->kernel_version = lines[1];
      found->arch = lines[2];
    }
    found->last_connected = now_since_2001();
  });
  (void)save_servers(state);

  // Started only after the disconnect check, so an abandoned connect has no tunnels or monitoring
  // to take down.
  start_server_tunnels(call.app, *id);
  monitor_watch_server(call.app.services.monitor, *id);
  co_return ipc::Json{{"sudoMode", std::string(ssh::sudo_mode_text(opened->mode))},
                      {"hostKey", host_key_json(opened->session->presented_host_key)},
                      {"osName", name}};
}

// Tests the record as sent, which need not be saved yet. Validation comes before the credential
// store is read, so an invalid record costs neither a lookup nor a connection.
runtime::Task<ipc::CommandReply> server_test(ipc::Call& call) {
  auto args = call.args();
  auto server = args.record<store::Server>("server", store::server_from_document);
  if (!server) co_return std::unexpected(server.error());
  auto given = args.record<store::SecretsInput>("secrets", store::secrets_input_from_document);
  if (!given) co_return std::unexpected(given.error());
  if (auto valid = store::validate_server(*server); !valid)
    co_return std::unexpected(valid.error());

  secrets::ServerSecrets secrets = secrets::load_server_secrets(credentials(call), server->id);
  // Secrets in the call take precedence over saved ones, kind by kind. If only a password was
  // sent, the saved passphrase and sudo secret are still used. The merge lives in a local copy and
  // is not written back.
  if (given->password) secrets.password = given->password;
  if (given->passphrase) secrets.passphrase = given->passphrase;
  if (given->sudo) secrets.sudo = given->sudo;

  auto result =
      co_await ssh::test_connection(*server, secrets, connect_limit(call), credentials(call));
  // A failed connection is still a successful command: its error is placed inside the reply, with
  // ok set to false.
  co_return test_reply(result);
}

runtime::Task<ipc::CommandReply> server_disconnect(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  count_disconnect(app_state(call), *id);
  monitor_forget_server(call.app.services.monitor, *id);
  auto stopping = stop_server_tunnels_and_wait(call.app, *id);
  co_await std::move(stopping);
  auto closing = close_server_terminals(call.app, *id);
  co_await std::move(closing);
  // The server's runs end on it before the connection goes: the console sessions first, so that
  // their statements answer that the session ended, then every other registered run.
  auto ending = end_server_db_sessions(call.app.services.db_client, *id);
  co_await std::move(ending);
  auto dropping = ssh::session_manager_drop(session_pool(call), *id);
  co_await std::move(dropping);
  // The next overview after a reconnect must not compute CPU use against a counter sample taken
  // before the disconnect.
  {
    AppState& state = app_state(call);
    std::lock_guard guard(state.cpu_samples_mutex);
    state.cpu_samples.erase(*id);
  }
  co_return nullptr;
}

}  // namespace quarn::app
