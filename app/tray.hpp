#pragma once
// The tray icon and its menu: the fleet at a glance (servers online, firing alerts, each server's
// use), shown while the setting asks for it, with a locked variant that offers no servers.
#include "app/app_context.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace quarn::app {

// Whether the icon exists now.
struct TrayView {
  std::mutex mutex;
  bool shown = false;
};

struct TraySummary {
  std::string header;
  std::vector<platform::TrayItem> alert_items;
  std::vector<platform::TrayItem> server_items;
};

TraySummary fleet_tray_summary(AppContext& app);
// Separators are items with an empty id and label.
std::vector<platform::TrayItem> build_tray_menu(AppContext& app);
// "Quarn", or "Quarn — 3 alerts" while alerts fire.
std::string tray_tooltip(AppContext& app);

// Creates or removes the icon to match `showMenuBarExtra`.
void sync_tray_icon(AppContext& app);
// Rebuilds menu and tooltip of a shown icon when their content changed.
void refresh_tray(AppContext& app);

}  // namespace quarn::app
