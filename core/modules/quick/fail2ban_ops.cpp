/*
 * Carries out the fail2ban requests as coroutines that send scripts over the server's session and
 * turn a failed run into error text. Listing and installing first ask quick_session_root and stop
 * at its refusal; lifting a ban goes straight to a root run once its command is built. The session
 * manager and the firewall cache are held by reference, so they must outlive the returned task.
 */
#include "core/modules/quick/fail2ban_ops.hpp"

#include <chrono>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/firewall/change_check.hpp"
#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/fail2ban_ops.hpp"
#include "core/modules/firewall/runner.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

using namespace std::chrono_literals;

runtime::Task<std::expected<std::vector<BanEntry>, std::string>> list_bans(
    ssh::SessionManager& sessions, store::Server server) {
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  auto running = quick_run(sessions, std::move(server), std::string(kFail2banBansScript), 30s, true);
  const auto out = co_await std::move(running);
  // The script exits with 1 when fail2ban does not answer, so a stopped service gives an error and
  // not an empty list of bans.
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return ban_lines(out.stdout_text);
}

runtime::Task<std::expected<void, std::string>> lift_ban(ssh::SessionManager& sessions,
                                                         store::Server server, std::string jail,
                                                         std::string ip) {
  auto command = unban_command(jail, ip);
  // A bad jail or address ends here, before the server is contacted.
  if (!command) co_return std::unexpected(command.error());
  auto running = quick_run(sessions, std::move(server), std::move(*command), 20s, true);
  const auto out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<std::string, std::string>> install_fail2ban(
    ssh::SessionManager& sessions, store::Server server,
    const firewall::FirewallCache& firewall_cache, tasks::StartTask start) {
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  // The address the server sees this login come from, for the jail's ignore list; a failed
  // probe only leaves the list out.
  auto asking = quick_run(sessions, server, std::string(kClientAddressCommand), 15s, false);
  // Run without root because SSH_CLIENT belongs to the login's own environment, which sudo
  // normally resets.
  const auto client = co_await std::move(asking);
  // The jail the Firewall page writes on its own install, so both pages manage one file.
  const auto ports = firewall::sshd_jail_ports(firewall_cache, server.id);
  const auto jail = firewall::sshd_jail_text(ports, "1h", "10m", 5);
  // The trim removes the line feed that printf adds; with it the address would fail the check that
  // lets it into the ignore list.
  auto script = fail2ban_install_script(trim(client.stdout_text), jail);
  // The server is moved away here, so its id has to be read for the ports before this call.
  auto starting = firewall::start_claimed_task(
      sessions, std::move(server),
      changes::new_change_claim(changes::kFail2banInstall, changes::kFail2banInstallSeconds),
      "Install fail2ban", "Security", std::move(script), std::move(start));
  co_return co_await std::move(starting);
}

}  // namespace quarn::quick
