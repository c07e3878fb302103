/*
 * Turns a connection id into the target that the other commands work on, by asking the client
 * state and the application state, and wraps a failure text as JSON.
 */
#include "app/commands/dbclient_target.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/db_client.hpp"

namespace quarn::app {

// Kept alive by the caller: call.
runtime::Task<std::expected<dbclient::DbTarget, ipc::Json>> dbc_target(ipc::Call& call, std::string id) {
  auto looking = dbclient_session_for(call.app.services.db_client, app_state(call), std::move(id));
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(ipc::Json(std::move(target.error())));
  co_return std::move(*target);
}

}  // namespace quarn::app
