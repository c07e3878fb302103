/*
 * Looks up the server's open session and probes its sudo mode, answering the mode as text; without
 * a session it returns "unknown" before running anything.
 */
#include "core/modules/assistant/session_privilege.hpp"

#include "core/ssh/exec.hpp"

namespace quarn::assistant {

runtime::Task<std::string> open_session_privilege(ssh::SessionManager& sessions,
                                                  store::Server server) {
  auto session = ssh::session_manager_get(sessions, server);
  if (!session) co_return std::string("unknown");
  auto probe = ssh::ssh_probe_privilege(*session);
  ssh::SudoMode mode = co_await std::move(probe);
  co_return std::string(ssh::sudo_mode_text(mode));
}

}  // namespace quarn::assistant
