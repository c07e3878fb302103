#pragma once
// Clicks on native menu items: the application menu's ids and the tray's. Each handler ignores
// the ids that are not its own; matching is exact and case-sensitive.
#include "app/app_context.hpp"

#include <string_view>

namespace quarn::app {

// "app-quit" asks to quit; "menu:" + x emits "menu-action" with x.
void on_menu_event(AppContext& app, std::string_view id);
// "quit" asks to quit; "open" shows the window; "server:" + x and "alert:" + x show the window and
// emit "tray-open-server" with x.
void on_tray_menu_event(AppContext& app, std::string_view id);

}  // namespace quarn::app
