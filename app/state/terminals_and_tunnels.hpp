#pragma once
// What connecting, disconnecting and the connection monitor ask of a server's terminals and
// tunnels. The tunnel operations start a background task and return at once.
#include "app/app_context.hpp"
#include "core/runtime/runtime.hpp"

#include <string>

namespace quarn::app {

// Closes every open remote terminal of the server (never a local one) and returns when they are
// closed.
runtime::Task<void> close_server_terminals(AppContext& app, std::string server_id);

// Starts the server's saved tunnels that are marked autoStart or that the user started and has
// not stopped (after a connect, or when the monitor finds a lost server back).
void start_server_tunnels(AppContext& app, const std::string& server_id);

// Moves the server's running tunnels to its current session (the connection was reopened
// without being reported lost): stops them, then starts the same set again.
void restart_server_tunnels(AppContext& app, const std::string& server_id);

// Stops the server's running tunnels; they stay wanted, so the next connect starts them again.
void stop_server_tunnels(AppContext& app, const std::string& server_id);
// The same, returning once they are stopped: the disconnect command waits for it so that the
// server is asked to stop listening while the connection is still there.
runtime::Task<void> stop_server_tunnels_and_wait(AppContext& app, std::string server_id);

}  // namespace quarn::app
