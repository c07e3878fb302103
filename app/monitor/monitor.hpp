#pragma once
// The connection monitor: every 10 s it looks at the servers the user connected, records a lost
// connection once, shuts its terminals and tunnels, tells the page, and (with autoReconnect)
// connects again in every sweep until it succeeds.
#include "app/app_context.hpp"
#include "app/background.hpp"
#include "core/runtime/runtime.hpp"

#include <optional>
#include <string>

namespace quarn::app {

// "connection-changed" with {id, state, error}; state is "lost", "reconnecting" or "restored".
void emit_connection_change(AppContext& app, const std::string& id, std::string_view state,
                            std::optional<std::string> error);

// One look at every watched server; each server's awaited steps end before the next is looked at.
runtime::Task<void> monitor_sweep(AppContext& app);

runtime::Task<void> monitor_loop(AppContext& app, Background& background);

}  // namespace quarn::app
