// fail2ban from the Quick actions page: the bans per jail, lifting one, starting the service and
// installing it with the managed sshd jail.
#include "app/commands/library_state.hpp"
#include "app/commands/quick.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/quick/fail2ban_ops.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

// Ends at the first failure, in the order id, lookup, listing, and passes that step's error on
// unchanged. The lookup runs here, so an unknown id is answered without asking for a session.
runtime::Task<ipc::CommandReply> quick_bans(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto listing = quick::list_bans(session_pool(call), std::move(*server));
  auto bans = co_await std::move(listing);
  if (!bans) co_return std::unexpected(bans.error());
  co_return quick::to_json(*bans);
}

// All three arguments are read before the server is looked up, so an unreadable jail or ip is
// reported even when the id is unknown too. The jail and address go on as read; their form is not
// checked here.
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
  auto lifting = quick::lift_ban(session_pool(call), std::move(*server), std::move(*jail),
                                 std::move(*ip));
  auto lifted = co_await std::move(lifting);
  co_return ipc::reply_of(lifted);
}

runtime::Task<ipc::CommandReply> quick_fail2ban_start(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // No lookup here: quick_root_change takes the bare id and makes the root check itself, with 40
  // seconds as the limit for the command.
  auto running = quick_root_change(call, *id, std::string(quick::kFail2banStartCommand), 40s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_fail2ban_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The hold is asked for after the lookup, so an unknown id never holds a server. A refused hold
  // ends the command before the installation starts.
  if (auto hold = call.app.services.firewall.hold_server(
          *id, changes::kFail2banInstall, std::chrono::seconds(changes::kFail2banInstallSeconds));
      !hold)
    co_return std::unexpected(hold.error());
  auto starting = quick::install_fail2ban(session_pool(call), std::move(*server),
                                          call.app.services.firewall.firewall_cache,
                                          task_starter(call.app, *id));
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

}  // namespace quarn::app
