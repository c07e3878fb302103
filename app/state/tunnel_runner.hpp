#pragma once
// Starting and stopping saved tunnels, and the saved list behind them, as the tunnel commands and
// the per-server hooks (terminals_and_tunnels.hpp) use them.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "core/modules/tunnels/tunnel.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::app {

struct Tunnels;

// A copy of the saved list, read from "tunnels.json" the first time.
std::vector<tunnels::Tunnel> load_tunnels(AppContext& app);

// Loads, changes and saves the list under the tunnels' edit lock; nothing is written when
// `change` answers false. The result is the list as it now stands. Error: "Could not save tunnels: {}", or the refusal
// to overwrite a file that could not be read.
std::expected<std::vector<tunnels::Tunnel>, std::string> edit_tunnels(
    AppContext& app, const std::function<bool(std::vector<tunnels::Tunnel>&)>& change);

void emit_tunnels_changed(AppContext& app);

// Starts the tunnel's forward on its server's session unless it already runs, keeping busy,
// errors and running up to date and telling the page. The error is the user's sentence.
runtime::Task<std::expected<void, std::string>> start_tunnel(AppContext& app,
                                                             tunnels::Tunnel tunnel);

// Stops the tunnel if it runs (logging "Tunnel stopped: {name}"), clears its error and tells the
// page. Never fails.
runtime::Task<void> stop_tunnel(AppContext& app, std::string id);

}  // namespace quarn::app
