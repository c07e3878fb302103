#pragma once
// The connection monitor: every 10 s it looks at the servers the user connected, records a lost
// connection once, shuts its terminals and tunnels, tells the page, and (with autoReconnect)
// connects again in every sweep until it succeeds.
#include "app/app_context.hpp"
#include "app/background.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/connect.hpp"

#include <optional>
#include <string>

namespace quarn::app {

// "connection-changed" with {id, state, error}; state is "lost", "reconnecting", "restored" or
// "hostKeyChanged" (a reconnect met another host key; the monitor no longer watches the server),
// then "jumpHost" when that key is the jump host's.
void emit_connection_change(AppContext& app, const std::string& id, std::string_view state,
                            std::optional<std::string> error, std::string_view jump_host = {});

// The activity entry of a connect that failed: the refused host key, the failed login or the
// unreachable server, with the error's sentence.
void record_connect_failure(AppContext& app, const std::string& server_name,
                            const ssh::ConnectError& error);

// One look at every watched server; each server's awaited steps end before the next is looked at.
runtime::Task<void> monitor_sweep(AppContext& app);

runtime::Task<void> monitor_loop(AppContext& app, Background& background);

}  // namespace quarn::app
