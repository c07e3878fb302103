#pragma once
// The tray icon and its menu: shown while the setting asks for it, with a locked variant that
// offers no servers.
#include "app/app_context.hpp"

#include <mutex>
#include <vector>

namespace quarn::app {

// What the tray shows now, so that a refresh rebuilds it only on a change.
struct TrayView {
  std::mutex mutex;
  bool shown = false;
  std::vector<platform::TrayItem> items;
};

std::vector<platform::TrayItem> build_tray_menu(AppContext& app);

// Creates or removes the icon to match `showMenuBarExtra`.
void sync_tray_icon(AppContext& app);
// Rebuilds the menu of a shown icon when its content changed (the lock flipped, servers moved).
void refresh_tray(AppContext& app);

}  // namespace quarn::app
