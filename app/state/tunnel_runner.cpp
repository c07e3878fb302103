/*
 * Starts, stops and edits SSH tunnels and keeps their saved list, running forwards, busy marks and
 * last errors in step. A start goes from the running check through the pooled session to the
 * forward, and is entered in the running map only once the forward is up. The saved list is loaded
 * on first use and changed only after its file was written. Server-wide operations pick tunnels
 * from that list and run as coroutines, mostly detached. Each change of state is followed by an
 * event to the page.
 */
#include "app/state/tunnel_runner.hpp"

#include <algorithm>

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/terminals_and_tunnels.hpp"
#include "core/modules/tunnels/tunnels_file.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

namespace {

using tunnels::Tunnel;
using tunnels::TunnelKind;

Tunnels& state_of(AppContext& app) {
  return app.services.tunnels;
}

std::filesystem::path tunnels_file(AppContext& app) {
  return app.services.app_state->servers_file().parent_path() / "tunnels.json";
}

// The caller holds saved_mutex. The file is read once; keep_file then decides whether edit_tunnels
// may overwrite it.
void ensure_loaded(AppContext& app) {
  Tunnels& t = state_of(app);
  if (t.saved) return;
  auto loaded = tunnels::load_tunnels_file(tunnels_file(app));
  t.saved = std::move(loaded.tunnels);
  t.keep_file = loaded.keep_file;
}

// Gives an empty name when the lookup fails, so an activity entry can still be written.
std::string server_name(AppContext& app, const std::string& server_id) {
  auto server = app_state_server_by_id(*app.services.app_state, server_id);
  return server ? server->name : std::string();
}

// A failure text that speaks of a taken address becomes the sentence about the tunnel's port.
std::string start_failure_text(const Tunnel& t, std::string text) {
  for (std::string_view mark : {"in use", "forwarding failed", "denied"}) {
    if (text.find(mark) != std::string::npos) {
      // The port is the one that listens: a Remote tunnel with remote_port 8080 and local_port
      // 3000 reports 8080, the other kinds report local_port.
      const auto port = t.kind == TunnelKind::Remote ? t.remote_port : t.local_port;
      return "Port " + std::to_string(port) + " is already in use.";
    }
  }
  return text;
}

// Kept alive by the caller: t.
runtime::Task<tunnels::ForwardStart> start_forward(std::shared_ptr<ssh::Session> session,
                                                   const Tunnel& t) {
  switch (t.kind) {
    case TunnelKind::Local: {
      auto starting = tunnels::start_local_forward(session, t.local_port, t.target_host,
                                                   t.target_port);
      co_return co_await std::move(starting);
    }
    case TunnelKind::Remote: {
      // The listener is requested on the server's loopback address, so it is not offered on the
      // server's other interfaces.
      auto starting = tunnels::start_remote_forward(session, "127.0.0.1", t.remote_port,
                                                    t.target_host, t.target_port);
      co_return co_await std::move(starting);
    }
    case TunnelKind::SOCKS:
      break;
  }
  auto starting = tunnels::start_socks_proxy(session, t.local_port);
  co_return co_await std::move(starting);
}

// Takes the server's running tunnels out of `running` and stops them, holding the lock across
// the stops so that no start of them slips in between.
runtime::Task<void> stop_running_of_server(AppContext& app, std::string server_id) {
  Tunnels& t = state_of(app);
  std::vector<std::string> ids;
  // The running map is keyed by tunnel id alone, so the saved list tells which ids belong to the
  // server. It is read before the running lock is taken, which keeps the two locks from nesting.
  for (const auto& tunnel : load_tunnels(app))
    if (tunnel.server_id == server_id) ids.push_back(tunnel.id);
  co_await t.running_lock.lock();
  for (const auto& id : ids) {
    auto found = t.running.find(id);
    if (found == t.running.end()) continue;
    // The handle is moved out before the erase, which destroys the map's entry; the stop then
    // works on this copy.
    auto handle = std::move(found->second);
    t.running.erase(found);
    auto stopping = tunnels::stop_forward(std::move(handle));
    co_await std::move(stopping);
  }
  t.running_lock.unlock();
}

// The server's tunnels that start when it connects: autoStart ones and those the user started.
std::vector<Tunnel> tunnels_to_start(AppContext& app, const std::string& server_id) {
  Tunnels& t = state_of(app);
  std::set<std::string> wanted;
  {
    // A copy is taken so that wanted_mutex is released before load_tunnels takes saved_mutex.
    std::lock_guard guard(t.wanted_mutex);
    wanted = t.wanted;
  }
  std::vector<Tunnel> chosen;
  for (auto& tunnel : load_tunnels(app))
    if (tunnel.server_id == server_id && (tunnel.auto_start || wanted.contains(tunnel.id)))
      chosen.push_back(std::move(tunnel));
  return chosen;
}

runtime::Task<void> start_all(AppContext& app, std::vector<Tunnel> list) {
  // Tunnels start one after the other. A failed start does not end the loop, so the remaining ones
  // still get their turn.
  for (auto& tunnel : list) {
    auto starting = start_tunnel(app, std::move(tunnel));
    co_await std::move(starting);
  }
}

runtime::Task<void> start_server_tunnels_task(AppContext& app, std::string server_id) {
  auto starting = start_all(app, tunnels_to_start(app, server_id));
  co_await std::move(starting);
}

runtime::Task<void> restart_server_tunnels_task(AppContext& app, std::string server_id) {
  auto stopping = stop_running_of_server(app, server_id);
  co_await std::move(stopping);
  // The list is chosen after the stop, which leaves the wanted set alone, so tunnels the user
  // started are chosen again even without auto_start.
  auto starting = start_all(app, tunnels_to_start(app, server_id));
  co_await std::move(starting);
  // start_tunnel sends its own events, but with nothing to start again this is the only one that
  // shows the stop.
  emit_tunnels_changed(app);
}

runtime::Task<void> stop_server_tunnels_task(AppContext& app, std::string server_id) {
  auto stopping = stop_running_of_server(app, server_id);
  co_await std::move(stopping);
  emit_tunnels_changed(app);
}

}  // namespace

std::vector<Tunnel> load_tunnels(AppContext& app) {
  Tunnels& t = state_of(app);
  // The caller gets a copy, which it can walk or alter without the lock.
  std::lock_guard guard(t.saved_mutex);
  ensure_loaded(app);
  return *t.saved;
}

std::expected<std::vector<Tunnel>, std::string> edit_tunnels(
    AppContext& app, const std::function<bool(std::vector<Tunnel>&)>& change) {
  Tunnels& t = state_of(app);
  // Held from the read to the final assignment, so two edits cannot start from the same list and
  // lose one of the changes. saved_mutex is taken only briefly in between, so readers do not wait
  // for the disk.
  std::lock_guard edit(t.edit_mutex);
  std::vector<Tunnel> list = load_tunnels(app);
  // A change that answers false ends the edit as a success with nothing written.
  if (!change(list)) return list;
  {
    std::lock_guard guard(t.saved_mutex);
    if (t.keep_file) return std::unexpected(std::string(tunnels::kept_file_refusal));
  }
  // Written before memory changes, so the saved list never holds what did not reach the disk.
  if (auto saved = tunnels::save_tunnels_file(tunnels_file(app), list); !saved)
    return std::unexpected(saved.error());
  std::lock_guard guard(t.saved_mutex);
  t.saved = list;
  return list;
}

void emit_tunnels_changed(AppContext& app) {
  app.front_end.emit("tunnels-changed", nullptr);
}

runtime::Task<std::expected<void, std::string>> start_tunnel(AppContext& app, Tunnel tunnel) {
  Tunnels& t = state_of(app);
  // The lock covers only this check, since connecting can take long. A second start of the same
  // tunnel can therefore pass it too, which the insertion below settles.
  co_await t.running_lock.lock();
  const bool already = t.running.contains(tunnel.id);
  t.running_lock.unlock();
  if (already) co_return std::expected<void, std::string>{};

  // A missing server ends the start before any busy mark, error or event is made.
  auto server = app_state_server_by_id(*app.services.app_state, tunnel.server_id);
  if (!server) co_return std::unexpected(server.error());

  {
    // The busy mark and the cleared error are in place before the event, so a page that reads the
    // state on it sees the attempt under way.
    std::lock_guard guard(t.busy_mutex);
    t.busy.insert(tunnel.id);
  }
  {
    std::lock_guard guard(t.errors_mutex);
    t.errors.erase(tunnel.id);
  }
  emit_tunnels_changed(app);

  tunnels::ForwardStart started = std::unexpected(std::string());
  auto connecting = ssh::session_manager_get_or_connect(*app.services.app_state->sessions, *server);
  auto session = co_await std::move(connecting);
  if (!session) {
    started = std::unexpected(ssh::connect_error_text(session.error()));
  } else {
    // start_forward takes the tunnel by reference; it lives in this coroutine's frame until the
    // await is over.
    auto starting = start_forward(*session, tunnel);
    started = co_await std::move(starting);
  }
  {
    // Cleared on success and failure alike, before the event that reports either.
    std::lock_guard guard(t.busy_mutex);
    t.busy.erase(tunnel.id);
  }

  if (!started) {
    std::string text = start_failure_text(tunnel, started.error());
    {
      std::lock_guard guard(t.errors_mutex);
      t.errors[tunnel.id] = text;
    }
    emit_tunnels_changed(app);
    co_return std::unexpected(text);
  }

  co_await t.running_lock.lock();
  // When the id is already present, try_emplace leaves its argument unmoved. If starts A and B
  // overlap and A inserts first, B gets fresh == false and still holds its own forward in started,
  // ready to be stopped.
  auto [slot, fresh] = t.running.try_emplace(tunnel.id, std::move(*started));
  t.running_lock.unlock();
  if (!fresh) {
    // Two starts overlapped: keep the first forward, undo this one.
    auto undoing = tunnels::stop_forward(std::move(*started));
    co_await std::move(undoing);
  } else {
    app.services.activity->record_activity(server->name, "Tunnel started: " + tunnel.name,
                                           tunnels::forward_label(tunnel), std::nullopt,
                                           activity::ActivityKind::success);
  }
  emit_tunnels_changed(app);
  co_return std::expected<void, std::string>{};
}

runtime::Task<void> stop_tunnel(AppContext& app, std::string id) {
  Tunnels& t = state_of(app);
  co_await t.running_lock.lock();
  // Taken out under the lock and stopped after it is released, so other tunnels are not held up by
  // a slow stop.
  std::optional<tunnels::ForwardHandle> handle;
  if (auto found = t.running.find(id); found != t.running.end()) {
    handle = std::move(found->second);
    t.running.erase(found);
  }
  t.running_lock.unlock();

  if (handle) {
    auto stopping = tunnels::stop_forward(std::move(*handle));
    co_await std::move(stopping);
    // The name and label for the activity entry come from the saved list; a tunnel no longer in it
    // is stopped without an entry.
    auto list = load_tunnels(app);
    auto saved = std::ranges::find(list, id, &Tunnel::id);
    if (saved != list.end()) {
      app.services.activity->record_activity(server_name(app, saved->server_id),
                                             "Tunnel stopped: " + saved->name,
                                             tunnels::forward_label(*saved), std::nullopt,
                                             activity::ActivityKind::info);
    }
  }
  {
    // Done even when nothing was running, so stopping a tunnel that failed to start clears its
    // error.
    std::lock_guard guard(t.errors_mutex);
    t.errors.erase(id);
  }
  emit_tunnels_changed(app);
}

void start_server_tunnels(AppContext& app, const std::string& server_id) {
  // The task takes server_id by value, so the caller's string may go away at once; app is held by
  // reference and must outlive the detached task.
  asio::co_spawn(runtime::io(), start_server_tunnels_task(app, server_id), asio::detached);
}

void restart_server_tunnels(AppContext& app, const std::string& server_id) {
  asio::co_spawn(runtime::io(), restart_server_tunnels_task(app, server_id), asio::detached);
}

void stop_server_tunnels(AppContext& app, const std::string& server_id) {
  asio::co_spawn(runtime::io(), stop_server_tunnels_task(app, server_id), asio::detached);
}

runtime::Task<void> stop_server_tunnels_and_wait(AppContext& app, std::string server_id) {
  // Awaited in the caller's coroutine instead of spawned, so it returns only after the forwards
  // are stopped and the event is sent.
  auto stopping = stop_server_tunnels_task(app, std::move(server_id));
  co_await std::move(stopping);
}

}  // namespace quarn::app
