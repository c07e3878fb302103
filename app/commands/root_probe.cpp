/*
 * Forwards the privilege question to login_can_sudo, giving it the app state and the server id,
 * and returns its answer or error unchanged.
 */
#include "app/commands/root_probe.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"

namespace quarn::app {

// Kept alive by the caller: call.
runtime::Task<std::expected<bool, std::string>> processes_probe_privilege(ipc::Call& call,
                                                                          std::string id) {
  auto probe = login_can_sudo(app_state(call), std::move(id));
  co_return co_await std::move(probe);
}

}  // namespace quarn::app
