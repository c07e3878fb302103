/*
 * Sorts native menu clicks by id into a quit request, a shown window or an event for the page; an
 * id without a match falls through without effect.
 */
#include "app/menu_events.hpp"

#include "app/quit.hpp"

#include <string>

namespace quarn::app {

void on_menu_event(AppContext& app, std::string_view id) {
  constexpr std::string_view action_prefix = "menu:";
  if (id == "app-quit") {
    request_quit(app);
  } else if (id.starts_with(action_prefix)) {
    app.front_end.emit("menu-action", std::string(id.substr(action_prefix.size())));
  }
}

void on_tray_menu_event(AppContext& app, std::string_view id) {
  if (id == "quit") {
    request_quit(app);
    return;
  }
  if (id == "open") {
    app.shell.show_main_window();
    return;
  }
  // The offsets are the prefix lengths, 7 for "server:" and 6 for "alert:", so "alert:web1"
  // reaches the page as "web1".
  std::string_view server;
  if (id.starts_with("server:"))
    server = id.substr(7);
  else if (id.starts_with("alert:"))
    server = id.substr(6);
  else
    return;
  app.shell.show_main_window();
  app.front_end.emit("tray-open-server", std::string(server));
}

}  // namespace quarn::app
