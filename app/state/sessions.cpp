#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/modules/dbclient/live/session.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

namespace {

// Every tab's console session, its client ended on the server.
void end_db_sessions(AppServices& services) {
  runtime::block_on(dbclient::end_sessions_of(services.db_client.sessions, std::nullopt));
}

}  // namespace

void close_all_sessions(AppServices& services) {
  end_db_sessions(services);
  std::shared_ptr<ssh::SessionManager> pool = services.app_state->sessions;
  if (!pool) return;
  runtime::block_on(ssh::session_manager_close_all(*pool));
}

void end_server_runs(AppServices& services) {
  end_db_sessions(services);
  std::shared_ptr<ssh::SessionManager> pool = services.app_state->sessions;
  if (!pool) return;
  runtime::block_on(ssh::session_manager_end_runs(*pool));
}

}  // namespace quarn::app
