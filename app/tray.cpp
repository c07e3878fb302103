/*
 * Turns the fleet's state into the tray icon's menu and tooltip. One summary, taken under the
 * fleet mutex, feeds both the menu and the signature by which a refresh decides whether anything
 * visible changed. Creating or removing the icon and redrawing it are separate paths, and both
 * call the shell with the tray mutex held. Where both mutexes are held, the tray's is taken first,
 * so code that holds the fleet mutex must not go on to take the tray's.
 */
#include "app/tray.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/ssh/session_manager.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::app {

namespace {

constexpr const char* tray_title = "Quarn";

// Non-finite readings become "0" before the cast, since casting NaN or infinity to an integer is
// undefined. In the default rounding mode 62.5 gives "62" and 63.5 gives "64".
std::string percent(double value) {
  // Halves go to the even neighbour.
  return std::isfinite(value) ? std::to_string(static_cast<long long>(std::nearbyint(value)))
                              : "0";
}

const platform::TrayItem separator{};

// Past this many, the server lines go into submenus of this many each: a menu is drawn as one
// column, and the tray's D-Bus menu takes longer per line the more lines sit beside it (thousands
// in one menu cost seconds to minutes).
constexpr std::size_t tray_group_size = 100;

// Exactly 100 lines stay flat; 250 become three submenus covering 1–100, 101–200 and 201–250, with
// the ids "group:1" to "group:3".
void append_server_lines(std::vector<platform::TrayItem>& items,
                         const std::vector<platform::TrayItem>& lines) {
  if (lines.size() <= tray_group_size) {
    items.insert(items.end(), lines.begin(), lines.end());
    return;
  }
  for (std::size_t first = 0; first < lines.size(); first += tray_group_size) {
    const std::size_t last = std::min(first + tray_group_size, lines.size());
    platform::TrayItem group{"group:" + std::to_string(first / tray_group_size + 1),
                             "Servers " + std::to_string(first + 1) + "–" + std::to_string(last)};
    group.children.assign(lines.begin() + static_cast<std::ptrdiff_t>(first),
                          lines.begin() + static_cast<std::ptrdiff_t>(last));
    items.push_back(std::move(group));
  }
}

}  // namespace

TraySummary fleet_tray_summary(AppContext& app) {
  const auto servers = app.services.app_state->servers();
  ssh::SessionManager& pool = *app.services.app_state->sessions;
  Fleet& state = app.services.fleet;
  TraySummary summary;
  std::lock_guard guard(state.mutex);
  std::size_t online = 0;
  for (const auto& server : servers) {
    // Having a session is what makes a server count as online; a stored snapshot of a server
    // without one is ignored.
    const bool live = ssh::session_manager_get(pool, server) != nullptr;
    if (live) ++online;
    std::string label;
    auto snapshot = state.history.snapshots.find(server.id);
    if (!live) {
      label = "○ " + server.name + " — not connected";
    } else if (snapshot != state.history.snapshots.end() && snapshot->second.latest) {
      const auto& latest = *snapshot->second.latest;
      label = "● " + server.name + " — CPU " + percent(latest[fleet::cpu_slot]) + "% · MEM " +
              percent(latest[fleet::mem_slot]) + "% · DISK " + percent(latest[fleet::disk_slot]) +
              "%";
    } else {
      label = "● " + server.name;
    }
    summary.server_items.push_back({"server:" + server.id, std::move(label)});
  }
  summary.header = std::to_string(online) + " of " + std::to_string(servers.size()) + " server" +
                   (servers.size() == 1 ? "" : "s") + " online";
  for (const auto& alert : state.alerts.firing)
    summary.alert_items.push_back(
        {"alert:" + alert.server_id, "⚠ " + alert.server_name + " — " + alert.message});
  return summary;
}

std::vector<platform::TrayItem> build_tray_menu(AppContext& app) {
  // Asked before the summary is built, so the locked menu carries no server or alert names.
  if (app.services.lock.locked.load())
    return {{"header", "Quarn is locked", false}, {"open", "Unlock…"}, {"quit", "Quit Quarn"}};
  auto summary = fleet_tray_summary(app);
  std::vector<platform::TrayItem> items{{"header", summary.header, false}, separator};
  if (!summary.alert_items.empty()) {
    items.insert(items.end(), summary.alert_items.begin(), summary.alert_items.end());
    items.push_back(separator);
  }
  append_server_lines(items, summary.server_items);
  items.push_back(separator);
  items.push_back({"open", "Open Quarn"});
  items.push_back({"quit", "Quit Quarn"});
  return items;
}

std::string tray_tooltip(AppContext& app) {
  std::size_t count = 0;
  {
    std::lock_guard guard(app.services.fleet.mutex);
    count = app.services.fleet.alerts.firing.size();
  }
  if (count == 0) return tray_title;
  return std::string(tray_title) + " — " + std::to_string(count) + " alert" +
         (count == 1 ? "" : "s");
}

void sync_tray_icon(AppContext& app) {
  bool wanted = tray_wanted(app.services);
  std::lock_guard guard(app.tray.mutex);
  // Acts only when wanted and shown differ, so repeated calls with an unchanged setting do
  // nothing.
  if (wanted && !app.tray.shown) {
    app.shell.set_tray(true, tray_title, build_tray_menu(app));
    app.tray.shown = true;
  } else if (!wanted && app.tray.shown) {
    app.shell.set_tray(false, tray_title, {});
    app.tray.shown = false;
  }
}

void refresh_tray(AppContext& app) {
  {
    std::lock_guard guard(app.tray.mutex);
    if (!app.tray.shown) return;
  }
  const auto summary = fleet_tray_summary(app);
  // The lock state is part of the signature because locking swaps the whole menu while the
  // summary, and so the rest of the signature, can stay the same.
  std::string signature = app.services.lock.locked.load() ? "true" : "false";
  signature += "|" + summary.header;
  for (const auto* list : {&summary.alert_items, &summary.server_items})
    for (const auto& item : *list) signature += "|" + item.id + "|" + item.label;
  {
    // Comparing and replacing happen under one lock, so of two refreshes at once with the same new
    // content only one goes on to redraw.
    std::lock_guard guard(app.services.fleet.mutex);
    if (signature == app.services.fleet.tray_text) return;
    app.services.fleet.tray_text = std::move(signature);
  }
  auto items = build_tray_menu(app);
  auto tooltip = tray_tooltip(app);
  std::lock_guard guard(app.tray.mutex);
  // Asked again because the tray mutex was free while the menu was built: sync_tray_icon may have
  // removed the icon meanwhile, and this call must not show it again.
  if (app.tray.shown) app.shell.set_tray(true, tooltip, items);
}

}  // namespace quarn::app
