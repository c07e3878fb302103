/*
 * Puts the firewall prefix in front of a script and runs scripts through the session manager;
 * these are separate steps, so firewall_run sends its script as given and the caller adds the
 * prefix.
 */
#include "core/modules/firewall/runner.hpp"

namespace quarn::firewall {

std::string with_prefix(std::string_view script) {
  return std::string(firewall_script_prefix) + std::string(script);
}

runtime::Task<ssh::ExecOutput> firewall_run(ssh::SessionManager& sessions, store::Server server,
                                            std::string script, std::optional<std::string> stdin_text,
                                            std::chrono::seconds limit, bool root) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::move(stdin_text), limit, root);
  auto output = co_await std::move(run);
  co_return output;
}

}  // namespace quarn::firewall
