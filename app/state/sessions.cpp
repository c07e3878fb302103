/*
 * Blocks the calling thread until the pool has closed its sessions, or returns at once without a
 * pool.
 */
#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

void close_all_sessions(AppServices& services) {
  std::shared_ptr<ssh::SessionManager> pool = services.app_state->sessions;
  if (!pool) return;
  runtime::block_on(ssh::session_manager_close_all(*pool));
}

}  // namespace quarn::app
