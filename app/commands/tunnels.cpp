/*
 * Edits the saved tunnels and starts and stops them. The saved list is read with load_tunnels and
 * changed through edit_tunnels, whose callback returns true when it has changed the list and false
 * when it has not. Separately, the services hold the run state: which tunnels are running, busy,
 * failed or wanted. Commands that start a tunnel mark it wanted first; stopping or deleting it
 * takes the mark away.
 */
#include "app/commands/tunnels.hpp"

#include <algorithm>

#include "app/commands/library_state.hpp"
#include "app/state/tunnel_runner.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/tunnels/free_port.hpp"
#include "core/text/id_text.hpp"

namespace quarn::app {

namespace {

using tunnels::Tunnel;

ipc::Json tunnel_reply(const Tunnel& tunnel) {
  return tunnels::tunnel_to_json(tunnel);
}

std::expected<Tunnel, std::string> read_tunnel_arg(const json::Document& value) {
  return tunnels::tunnel_from_json(value);
}

Tunnels& tunnel_state(ipc::Call& call) {
  return call.app.services.tunnels;
}

// Records whether a tunnel is meant to be running, apart from whether it runs now. Marking twice
// or clearing an absent id changes nothing, since the ids form a set.
void want(ipc::Call& call, const std::string& id, bool wanted) {
  Tunnels& t = tunnel_state(call);
  std::lock_guard guard(t.wanted_mutex);
  if (wanted)
    t.wanted.insert(id);
  else
    t.wanted.erase(id);
}

// The answer's keys in order; the run-state collections in whatever order they hold.
ipc::Json list_answer(const std::vector<Tunnel>& saved, const std::vector<std::string>& active,
                      const std::set<std::string>& busy,
                      const std::map<std::string, std::string>& errors) {
  json::Document answer = json::Document::object();
  json::Document list = json::Document::array();
  for (const auto& tunnel : saved) list.push_back(tunnels::tunnel_to_json(tunnel));
  answer["tunnels"] = std::move(list);
  answer["active"] = active;
  answer["busy"] = busy;
  answer["errors"] = errors;
  return answer;
}

}  // namespace

runtime::Task<ipc::CommandReply> tunnels_list(ipc::Call& call) {
  Tunnels& t = tunnel_state(call);
  auto saved = load_tunnels(call.app);
  std::vector<std::string> active;
  std::set<std::string> busy;
  std::map<std::string, std::string> errors;
  // The running lock is awaited and stays held while the other two collections are copied, so the
  // three are read together. Locks are taken in the order running, busy, errors; code that nests
  // them differently could deadlock with this. The two mutexes are released before the running
  // lock, and the reply is built from the copies with no lock held.
  co_await t.running_lock.lock();
  for (const auto& [id, handle] : t.running) active.push_back(id);
  {
    std::lock_guard busy_guard(t.busy_mutex);
    busy = t.busy;
    std::lock_guard errors_guard(t.errors_mutex);
    errors = t.errors;
  }
  t.running_lock.unlock();
  co_return list_answer(saved, active, busy, errors);
}

// Creates or replaces a tunnel and starts it. All checks come before the old tunnel is stopped, so
// a rejected edit leaves a running one alone. The old one is then stopped before its record is
// replaced and started with the new settings. If the start fails, the caller gets the error, but
// the record remains saved and marked as wanted.
runtime::Task<ipc::CommandReply> tunnel_save(ipc::Call& call) {
  auto tunnel = call.args().record<Tunnel>("tunnel", read_tunnel_arg);
  if (!tunnel) co_return std::unexpected(tunnel.error());
  // An empty id marks a new tunnel. The id is assigned before the stop, the save and the start,
  // which all use it.
  if (tunnel->id.empty()) tunnel->id = text::new_id_text();
  if (auto problem = tunnels::tunnel_field_problem(*tunnel)) co_return std::unexpected(*problem);
  if (auto server = app_state_server_by_id(app_state(call), tunnel->server_id); !server)
    co_return std::unexpected(server.error());

  auto stopping = stop_tunnel(call.app, tunnel->id);
  co_await std::move(stopping);
  const Tunnel record = *tunnel;
  auto saved = edit_tunnels(call.app, [&record](std::vector<Tunnel>& list) {
    auto found = std::ranges::find(list, record.id, &Tunnel::id);
    if (found != list.end())
      *found = record;
    else
      list.push_back(record);
    return true;
  });
  if (!saved) co_return std::unexpected(saved.error());
  want(call, record.id, true);
  auto starting = start_tunnel(call.app, record);
  if (auto started = co_await std::move(starting); !started)
    co_return std::unexpected(started.error());
  co_return tunnel_reply(record);
}

runtime::Task<ipc::CommandReply> tunnel_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto stopping = stop_tunnel(call.app, *id);
  co_await std::move(stopping);
  want(call, *id, false);
  const std::string gone = *id;
  auto saved = edit_tunnels(call.app, [&gone](std::vector<Tunnel>& list) {
    // Deleting an id that is not in the list removes nothing and is no error.
    std::erase_if(list, [&gone](const Tunnel& t) { return t.id == gone; });
    return true;
  });
  if (!saved) co_return std::unexpected(saved.error());
  emit_tunnels_changed(call.app);
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> tunnel_start(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The list stays in this coroutine's frame until the end, so the record found in it is still
  // valid while the start is awaited. An id that is not saved is refused before it can be marked
  // as wanted.
  auto list = load_tunnels(call.app);
  auto found = std::ranges::find(list, *id, &Tunnel::id);
  if (found == list.end()) co_return std::unexpected(std::string("That tunnel no longer exists."));
  want(call, *id, true);
  auto starting = start_tunnel(call.app, *found);
  if (auto started = co_await std::move(starting); !started)
    co_return std::unexpected(started.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> tunnel_stop(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The mark is cleared before the stop is awaited, so whoever reads the wanted set in the
  // meantime no longer finds this tunnel there.
  want(call, *id, false);
  auto stopping = stop_tunnel(call.app, *id);
  co_await std::move(stopping);
  co_return nullptr;
}

// Gives the page a local tunnel to a port of a server, reusing a saved one where possible. In both
// cases the tunnel is marked as wanted and started, and its full record is returned so that the
// page learns the local port.
runtime::Task<ipc::CommandReply> tunnel_open_local(ipc::Call& call) {
  auto args = call.args();
  auto server_id = args.text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto port = args.u16("port");
  if (!port) co_return std::unexpected(port.error());

  // Under the edit lock, so that two quick tunnels for one port cannot both be made.
  Tunnel chosen;
  auto saved = edit_tunnels(call.app, [&](std::vector<Tunnel>& list) {
    auto found = std::ranges::find_if(list, [&](const Tunnel& t) {
      return t.server_id == *server_id && t.kind == tunnels::TunnelKind::Local &&
             t.target_port == *port;
    });
    // A reused tunnel keeps its saved name and local port; the name argument counts only for a new
    // one. Returning false tells edit_tunnels that the list is unchanged.
    if (found != list.end()) {
      chosen = *found;
      return false;
    }
    // The search for a free local port starts 10000 above the target: 5432 starts at 15432. The
    // sum is made in 32 bits and capped, so 60000 gives 65535 instead of wrapping round to 4464.
    const auto from = static_cast<std::uint16_t>(std::min<std::uint32_t>(*port + 10000u, 65535u));
    chosen = Tunnel{text::new_id_text(), *name, *server_id, tunnels::TunnelKind::Local,
                    tunnels::find_free_local_port(from), "127.0.0.1", *port, *port, false};
    list.push_back(chosen);
    return true;
  });
  if (!saved) co_return std::unexpected(saved.error());
  want(call, chosen.id, true);
  auto starting = start_tunnel(call.app, chosen);
  if (auto started = co_await std::move(starting); !started)
    co_return std::unexpected(started.error());
  co_return tunnel_reply(chosen);
}

ipc::CommandReply tunnel_free_port(ipc::Call& call) {
  auto from = call.args().u16("from");
  if (!from) return std::unexpected(from.error());
  return ipc::Json(tunnels::find_free_local_port(*from));
}

}  // namespace quarn::app
