/*
 * Finds out whether a login can use sudo and words the refusal when it cannot. The question goes
 * through the manager's session for the server to a privilege probe, and the answer comes back as
 * a yes, a no or a connection error.
 */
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

std::string sudo_advice(store::AuthMethod login) {
  return login == store::AuthMethod::Password
             ? "This login's account has no sudo rights: log in as a user who has them, or as root."
             : "Log in as root, or save a sudo password in the server's settings.";
}

std::string needs_sudo_text(std::string_view what, store::AuthMethod login) {
  return std::string(what) + " needs sudo. " + sudo_advice(login);
}

Task<std::optional<std::string>> sudo_refusal(SessionManager& manager, store::Server server,
                                              std::string what) {
  // Read before the server is moved into the call below, since the advice still needs it
  // afterwards.
  const store::AuthMethod login = server.auth_method;
  auto asking = session_manager_can_sudo(manager, std::move(server));
  const auto can = co_await std::move(asking);
  // Only a definite no is a refusal. A failed connection also returns nullopt, so an empty result
  // does not prove that sudo works.
  if (can && !*can) co_return needs_sudo_text(what, login);
  co_return std::nullopt;
}

}  // namespace quarn::ssh
