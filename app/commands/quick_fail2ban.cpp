// fail2ban from the Quick actions page: the bans per jail, lifting one, starting the service and
// installing it with the managed sshd jail.
#include "app/commands/library_state.hpp"
#include "app/commands/quick.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/fail2ban_ops.hpp"
#include "core/modules/firewall/runner.hpp"
#include "core/modules/quick/fail2ban.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

runtime::Task<ipc::CommandReply> quick_bans(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), *server, std::string(quick::kFail2banBansScript), 30s, true);
  const auto out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return quick::to_json(quick::ban_lines(out.stdout_text));
}

runtime::Task<ipc::CommandReply> quick_unban(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto jail = args.text("jail");
  if (!jail) co_return std::unexpected(jail.error());
  auto ip = args.text("ip");
  if (!ip) co_return std::unexpected(ip.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto command = quick::unban_command(*jail, *ip);
  if (!command) co_return std::unexpected(command.error());
  auto running = quick_root_run(call, std::move(*server), std::move(*command), 20s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_fail2ban_start(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running = quick_root_change(call, *id, std::string(quick::kFail2banStartCommand), 40s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_fail2ban_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  // The address the server sees this login come from, for the jail's ignore list; a failed
  // probe only leaves the list out.
  auto asking = quick::quick_run(session_pool(call), *server, std::string(quick::kClientAddressCommand), 15s, false);
  const auto client = co_await std::move(asking);
  // The jail the Firewall page writes on its own install, so both pages manage one file.
  const auto ports = firewall::sshd_jail_ports(call.app.services.firewall.firewall_cache, *id);
  const auto jail = firewall::sshd_jail_text(ports, "1h", "10m", 5);
  auto script = quick::fail2ban_install_script(quick::trim(client.stdout_text), jail);
  auto starting = start_task_reply(call.app, *id, "Install fail2ban", "Security",
                                   firewall::with_prefix(script), true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::app
