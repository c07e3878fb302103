/*
 * Turns a saved server's id into that server plus a live session from the pool. An unknown id ends
 * the task before any connection is tried.
 */
#include "app/commands/library_state.hpp"

namespace quarn::app {

// Kept alive by the caller: call, id.
runtime::Task<std::expected<ConnectedServer, std::string>> connect_server_by_id(
    ipc::Call& call, const std::string& id) {
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  // The server is passed without a move because the result below still needs it.
  auto connecting = ssh::session_manager_get_or_connect(session_pool(call), *server);
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  co_return ConnectedServer{std::move(*server), std::move(*session)};
}

}  // namespace quarn::app
