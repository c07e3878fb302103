#include "app/monitor/monitor.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/terminals_and_tunnels.hpp"
#include "core/ssh/session_manager.hpp"

#include <utility>
#include <vector>

namespace quarn::app {

// Clears an old lost mark as well, since otherwise the next sweep that finds the server's session
// would report "restored" for an outage that was already over.
void monitor_watch_server(Monitor& monitor, const std::string& id) {
  {
    std::lock_guard guard(monitor.watched_mutex);
    monitor.watched.insert(id);
  }
  std::lock_guard guard(monitor.lost_mutex);
  monitor.lost.erase(id);
}

// The remembered session goes too: if it stayed, watching the same id again later would compare
// the new session with the old one and record a "Reconnected" that was none.
void monitor_forget_server(Monitor& monitor, const std::string& id) {
  {
    std::lock_guard guard(monitor.watched_mutex);
    monitor.watched.erase(id);
  }
  {
    std::lock_guard guard(monitor.lost_mutex);
    monitor.lost.erase(id);
  }
  std::lock_guard guard(monitor.sessions_mutex);
  monitor.sessions.erase(id);
}

void emit_connection_change(AppContext& app, const std::string& id, std::string_view state,
                            std::optional<std::string> error, std::string_view jump_host) {
  ipc::Json payload = ipc::Json::object();
  payload["id"] = id;
  payload["state"] = std::string(state);
  payload["error"] = error ? ipc::Json(*error) : ipc::Json(nullptr);
  if (!jump_host.empty()) payload["jumpHost"] = std::string(jump_host);
  app.front_end.emit("connection-changed", payload);
}

void record_connect_failure(AppContext& app, const std::string& server_name,
                            const ssh::ConnectError& error) {
  // Two kinds get a title of their own; every other kind of failure falls to "Could not connect".
  const char* title = error.kind == ssh::ConnectError::Kind::host_key_changed ? "Host key refused"
                      : error.kind == ssh::ConnectError::Kind::auth_failed    ? "Login failed"
                                                                              : "Could not connect";
  app.services.activity->record_activity(server_name, title, ssh::connect_error_text(error),
                                         std::nullopt, activity::ActivityKind::error);
}

namespace {

bool still_watched(Monitor& monitor, const std::string& id) {
  std::lock_guard guard(monitor.watched_mutex);
  return monitor.watched.contains(id);
}

// Stores the session for the id and answers the one stored before, if any.
std::optional<std::weak_ptr<ssh::Session>> remember_session(
    Monitor& monitor, const std::string& id, const std::shared_ptr<ssh::Session>& session) {
  std::lock_guard guard(monitor.sessions_mutex);
  // An added slot means the id was not seen before, answered as nullopt. That differs from an
  // engaged but expired pointer, which means a session was seen and has since been destroyed.
  auto [slot, added] = monitor.sessions.try_emplace(id, session);
  if (added) return std::nullopt;
  auto previous = std::exchange(slot->second, session);
  return previous;
}

// Tests and clears the mark in one step under the lock, so a single outage is reported as ended by
// one caller only.
bool take_lost(Monitor& monitor, const std::string& id) {
  std::lock_guard guard(monitor.lost_mutex);
  return monitor.lost.erase(id) > 0;
}

void record(AppContext& app, const store::Server& server, const char* title, const char* detail,
            activity::ActivityKind kind) {
  app.services.activity->record_activity(server.name, title, detail, std::nullopt, kind);
}

// The server is found with a live session.
void on_live(AppContext& app, const store::Server& server,
             const std::shared_ptr<ssh::Session>& session) {
  Monitor& monitor = app.services.monitor;
  const auto previous = remember_session(monitor, server.id, session);
  const auto before = previous ? previous->lock() : nullptr;
  // False on first sight, when there is nothing to compare with. After that a session that was
  // destroyed, is closed or is another object than the pool's present one means the connection
  // changed between two sweeps without on_gone noticing.
  const bool replaced = previous && (!before || before->closed() || before != session);
  // The lost mark is tested first because on_gone has already stopped the tunnels: they need a
  // start, whereas a session replaced between sweeps may have left tunnels on the old one, which
  // need a restart.
  if (take_lost(monitor, server.id)) {
    emit_connection_change(app, server.id, "restored", std::nullopt);
    start_server_tunnels(app, server.id);
  } else if (replaced) {
    record(app, server, "Reconnected", "The SSH connection dropped and was opened again.",
           activity::ActivityKind::info);
    restart_server_tunnels(app, server.id);
  }
}

runtime::Task<void> on_gone(AppContext& app, store::Server server, bool auto_reconnect) {
  Monitor& monitor = app.services.monitor;
  bool newly_lost = false;
  {
    std::lock_guard guard(monitor.lost_mutex);
    newly_lost = monitor.lost.insert(server.id).second;
  }
  if (newly_lost) {
    record(app, server, "Connection lost", "The SSH connection dropped.",
           activity::ActivityKind::warning);
    stop_server_tunnels(app, server.id);
    auto closing = close_server_terminals(app, server.id);
    co_await std::move(closing);
  }
  if (!auto_reconnect) {
    if (newly_lost)
      emit_connection_change(app, server.id, "lost", std::string("The SSH connection was lost."));
    co_return;
  }
  emit_connection_change(app, server.id, "reconnecting", std::nullopt);
  auto attempt = ssh::session_manager_get_or_connect(*app.services.app_state->sessions, server);
  auto session = co_await std::move(attempt);
  if (!session) {
    // A changed host key is the user's to judge, never retried behind their back: the server
    // leaves the monitor and the page shows the changed identity until the key is trusted.
    if (session.error().kind == ssh::ConnectError::Kind::host_key_changed) {
      monitor_forget_server(monitor, server.id);
      record_connect_failure(app, server.name, session.error());
      emit_connection_change(app, server.id, "hostKeyChanged",
                             ssh::connect_error_text(session.error()), session.error().jump_host);
      co_return;
    }
    emit_connection_change(app, server.id, "reconnecting",
                           ssh::connect_error_text(session.error()));
    co_return;
  }
  // The user disconnected the server while the attempt ran: the new session is not the monitor's
  // to keep, so it is dropped from the pool instead of staying there unseen.
  if (!still_watched(monitor, server.id)) {
    auto dropping = ssh::session_manager_drop(*app.services.app_state->sessions, server.id);
    co_await std::move(dropping);
    co_return;
  }
  remember_session(monitor, server.id, *session);
  take_lost(monitor, server.id);
  record(app, server, "Reconnected", "The SSH connection is back.", activity::ActivityKind::success);
  emit_connection_change(app, server.id, "restored", std::nullopt);
  start_server_tunnels(app, server.id);
}

}  // namespace

runtime::Task<void> monitor_sweep(AppContext& app) {
  Monitor& monitor = app.services.monitor;
  // Works on a copy because monitor_forget_server locks the same mutex and changes the set during
  // the loop. A server added meanwhile waits for the next sweep.
  std::vector<std::string> ids;
  {
    std::lock_guard guard(monitor.watched_mutex);
    ids.assign(monitor.watched.begin(), monitor.watched.end());
  }
  AppState& state = *app.services.app_state;
  const bool auto_reconnect = state.settings().auto_reconnect;
  for (const auto& id : ids) {
    auto server = app_state_server_by_id(state, id);
    // A server deleted from the library drops out of the monitor here, without an event or an
    // activity entry.
    if (!server) {
      monitor_forget_server(monitor, id);
      continue;
    }
    auto session = ssh::session_manager_get(*state.sessions, *server);
    if (session) {
      on_live(app, *server, session);
      continue;
    }
    auto gone = on_gone(app, std::move(*server), auto_reconnect);
    co_await std::move(gone);
  }
}

// Looks at the stop flag between sweeps, so a sweep under way is finished first. The loop also
// ends when background_pause answers false.
runtime::Task<void> monitor_loop(AppContext& app, Background& background) {
  constexpr auto period = std::chrono::seconds(10);
  while (!background.stopping.load()) {
    const auto start = std::chrono::steady_clock::now();
    auto sweep = monitor_sweep(app);
    co_await std::move(sweep);
    const auto took = std::chrono::steady_clock::now() - start;
    // The pause fills up the period, so sweeps start about 10 s apart: one that took 3 s is
    // followed by 7 s of waiting, one that took 12 s by none.
    const auto wait = took < std::chrono::steady_clock::duration::zero() ? period
                      : took >= period                                    ? std::chrono::steady_clock::duration::zero()
                                                                          : period - took;
    auto pause = background_pause(background, wait);
    if (!co_await std::move(pause)) break;
  }
}

}  // namespace quarn::app
