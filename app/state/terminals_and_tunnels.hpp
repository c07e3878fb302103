#pragma once
// What connecting and disconnecting a server ask of its terminals and tunnels. Remote terminals
// and saved tunnels are not built yet: no terminal can be open and no tunnel saved, so there is
// nothing to close, resume or stop beyond telling the page that the tunnel list may have changed.
#include "app/app_context.hpp"
#include "core/runtime/runtime.hpp"

#include <string>

namespace quarn::app {

// Closes every open remote terminal of the server and returns when they are closed.
inline runtime::Task<void> close_server_terminals(AppContext&, std::string) {
  co_return;
}

// Starts the server's saved tunnels that are marked autoStart or were running before.
inline void resume_server_tunnels(AppContext&, const std::string&) {}

// Stops the server's running tunnels, then tells the page.
inline void stop_server_tunnels(AppContext& app, const std::string&) {
  app.front_end.emit("tunnels-changed", nullptr);
}

// What the connection monitor tells the tunnels when a server's connection goes, comes back, or
// was replaced by a new one.
inline void tunnels_server_lost(AppContext& app, const std::string& id) {
  stop_server_tunnels(app, id);
}
inline void tunnels_server_connected(AppContext& app, const std::string& id) {
  resume_server_tunnels(app, id);
}
inline void tunnels_server_reconnected(AppContext& app, const std::string& id) {
  stop_server_tunnels(app, id);
  resume_server_tunnels(app, id);
}

}  // namespace quarn::app
