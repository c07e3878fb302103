#include "core/ssh/login_privilege.hpp"

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"

namespace quarn::ssh {

Task<std::expected<bool, std::string>> session_manager_can_sudo(SessionManager& manager,
                                                                store::Server server) {
  auto connect = session_manager_get_or_connect(manager, std::move(server));
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(connect_error_text(session.error()));
  auto probe = ssh_probe_privilege(**session);
  const SudoMode mode = co_await std::move(probe);
  co_return mode != SudoMode::unavailable;
}

}  // namespace quarn::ssh
