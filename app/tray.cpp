#include "app/tray.hpp"

#include "app/state/services.hpp"

namespace quarn::app {

namespace {

constexpr const char* tray_title = "Quarn";

}  // namespace

std::vector<platform::TrayItem> build_tray_menu(AppContext& app) {
  if (app.services.lock.locked.load())
    return {{"header", "Quarn is locked", false}, {"open", "Unlock…"}, {"quit", "Quit Quarn"}};
  std::vector<platform::TrayItem> items;
  for (const auto& [id, name] : tray_servers(app.services)) items.push_back({"server:" + id, name});
  items.push_back({"open", "Open Quarn"});
  items.push_back({"quit", "Quit Quarn"});
  return items;
}

void sync_tray_icon(AppContext& app) {
  bool wanted = tray_wanted(app.services);
  std::lock_guard guard(app.tray.mutex);
  if (wanted && !app.tray.shown) {
    app.tray.items = build_tray_menu(app);
    app.shell.set_tray(true, tray_title, app.tray.items);
    app.tray.shown = true;
  } else if (!wanted && app.tray.shown) {
    app.shell.set_tray(false, tray_title, {});
    app.tray.items.clear();
    app.tray.shown = false;
  }
}

void refresh_tray(AppContext& app) {
  std::lock_guard guard(app.tray.mutex);
  if (!app.tray.shown) return;
  auto items = build_tray_menu(app);
  bool same = items.size() == app.tray.items.size() &&
              std::equal(items.begin(), items.end(), app.tray.items.begin(),
                         [](const platform::TrayItem& a, const platform::TrayItem& b) {
                           return a.id == b.id && a.label == b.label && a.enabled == b.enabled;
                         });
  if (same) return;
  app.tray.items = std::move(items);
  app.shell.set_tray(true, tray_title, app.tray.items);
}

}  // namespace quarn::app
