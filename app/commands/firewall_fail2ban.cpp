// fail2ban on the Firewall page: its state, the managed sshd jail, install, start and bans; and
// the two small commands beside the views, the raw rule listing and the ufw installation.
#include "app/commands/firewall.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/changes/change_marker.hpp"
#include "core/modules/firewall/change_check.hpp"
#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/fail2ban_ops.hpp"
#include "core/modules/firewall/fail2ban_state.hpp"
#include "core/modules/firewall/raw_rules.hpp"
#include "core/modules/firewall/rule_input.hpp"
#include "core/modules/firewall/runner.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// Gives the firewall readings kept by the application's services, looked up by server id. The jail
// commands take the sshd ports from it and a ban takes the session to protect.
firewall::FirewallCache& cache_of(ipc::Call& call) {
  return call.app.services.firewall.firewall_cache;
}

// The script is taken by value: the coroutine runs after its caller's temporaries are gone.
// Kept alive by the caller: call, server.
runtime::Task<ssh::ExecOutput> run_root(ipc::Call& call, const store::Server& server,
                                        std::string script, std::optional<std::string> input,
                                        std::chrono::seconds limit) {
  auto run = firewall::firewall_run(session_pool(call), server, firewall::with_prefix(script),
                                    std::move(input), limit, true);
  // The result is plain output with no separate failure branch, so each caller must judge success
  // itself, by exit code, by a marker in the text or by whether the parsed state is complete.
  auto output = co_await std::move(run);
  co_return output;
}

}  // namespace

runtime::Task<ipc::CommandReply> fw_f2b_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_root(call, *server, std::string(firewall::fail2ban_state_script()), std::nullopt, 30s);
  const auto output = co_await std::move(run);
  const auto state = firewall::parse_fail2ban_state(output.stdout_text);
  // Completeness of the parsed state decides here, not the exit code: a run whose output was cut
  // short is rejected, while a complete state is answered whatever the exit code was.
  if (!state.complete) co_return std::unexpected(ssh::exec_output_error_text(output));
  ipc::Json reply = firewall::fail2ban_state_to_json(state);
  co_return reply;
}

runtime::Task<ipc::CommandReply> fw_f2b_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto bantime = args.text("bantime");
  if (!bantime) co_return std::unexpected(bantime.error());
  auto findtime = args.text("findtime");
  if (!findtime) co_return std::unexpected(findtime.error());
  auto maxretry = args.text("maxretry");
  if (!maxretry) co_return std::unexpected(maxretry.error());
  // The three texts are checked together before the server is looked up or held, and only the
  // checked values go into the jail text.
  auto settings = firewall::read_jail_settings(*bantime, *findtime, *maxretry);
  if (!settings) co_return std::unexpected(settings.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // One value feeds the hold, the claim and the run, so changing the constant moves all three
  // together.
  constexpr std::chrono::seconds limit(changes::kFail2banJailSaveSeconds);
  // A refusal ends the save here, before the jail text is built or anything is sent to the server.
  auto hold = call.app.services.firewall.hold_server(*id, changes::kFail2banJailSave, limit);
  if (!hold) co_return std::unexpected(hold.error());
  // The ports come from the kept firewall reading of this server, so no extra remote run is needed
  // to learn them.
  const auto ports = firewall::sshd_jail_ports(cache_of(call), *id);
  auto text =
      firewall::sshd_jail_text(ports, settings->bantime, settings->findtime, settings->maxretry);
  // The script is fixed and the jail text is passed beside it as a separate argument, so the
  // settings are never spliced into shell code.
  auto run = firewall::run_claimed_script(
      session_pool(call), std::move(*server),
      changes::new_change_claim(changes::kFail2banJailSave, limit.count()),
      std::string(firewall::jail_file_script()), std::move(text), limit);
  const auto output = co_await std::move(run);
  // Two layers can fail: this one means the claimed run gave no output to judge, the next one
  // judges the output it did give.
  if (!output) co_return std::unexpected(output.error());
  // Exit code 0 alone does not count as saved. A run that ends with 0 but never printed
  // QUARN_F2B_OK is rejected, as is one that printed it and then ended with 1.
  if (output->exit_code != 0 || output->stdout_text.find("QUARN_F2B_OK") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(*output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> fw_f2b_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  if (auto hold = call.app.services.firewall.hold_server(
          *id, changes::kFail2banInstall, std::chrono::seconds(changes::kFail2banInstallSeconds));
      !hold)
    co_return std::unexpected(hold.error());
  const auto ports = firewall::sshd_jail_ports(cache_of(call), *id);
  // The install takes no settings from the page. Its jail bans for one hour after 5 failures
  // within 10 minutes, in the same argument order as the save: bantime, findtime, maxretry.
  const auto text = firewall::sshd_jail_text(ports, "1h", "10m", 5);
  // The install runs as a task and not within this call. The starter is bound to this application
  // and server id, and the value it yields becomes the reply.
  auto start = firewall::start_claimed_task(
      session_pool(call), std::move(*server),
      changes::new_change_claim(changes::kFail2banInstall, changes::kFail2banInstallSeconds),
      "Install fail2ban with an sshd jail", "Install", firewall::fail2ban_install_script(text),
      task_starter(call.app, *id));
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> fw_f2b_start(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_root(call, *server, std::string(firewall::fail2ban_start_script()), std::nullopt, 40s);
  const auto output = co_await std::move(run);
  // The start script prints nothing that is parsed, so the exit code alone decides, and success
  // answers null.
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> fw_f2b_ban(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto jail = args.text("jail");
  if (!jail) co_return std::unexpected(jail.error());
  auto ip = args.text("ip");
  if (!ip) co_return std::unexpected(ip.error());
  auto ban = args.boolean("ban");
  if (!ban) co_return std::unexpected(ban.error());
  // The jail name and the address both become part of a command run as root, so they must pass
  // these checks before the command is built.
  if (!firewall::valid_jail_name(*jail)) co_return std::unexpected(ipc::Json("Unknown jail."));
  if (!firewall::valid_address_spec(*ip))
    co_return std::unexpected(ipc::Json("Enter a valid IPv4 or IPv6 address."));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // Only a ban can cut off the user's own access, so lifting one skips the check.
  if (*ban) {
    // The callback receives null when nothing is kept for this server and then yields an empty
    // session. Otherwise it returns a copy, so nothing used below points into the cache after
    // with_entry has returned.
    const auto session = cache_of(call).with_entry(*id, [](const firewall::FirewallCacheEntry* e) {
      return e ? e->session : std::nullopt;
    });
    // A filled result is the refusal text. It comes before the run, so a refused ban never reaches
    // the server.
    if (auto refused = firewall::ban_lockout(session, *ip)) co_return std::unexpected(*refused);
  }
  // One builder serves both directions; the flag selects banning or lifting the ban.
  auto run = run_root(call, *server, firewall::fail2ban_ban_command(*jail, *ip, *ban),
                      std::nullopt, 40s);
  const auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> fw_raw(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_root(call, *server, std::string(firewall::raw_rules_script()), std::nullopt, 30s);
  const auto output = co_await std::move(run);
  // This is a view into output, which must outlive it. It serves the decisions below only.
  const std::string_view trimmed = firewall::trim_blanks(output.stdout_text);
  // Tested before the exit code so that a server without either tool gets this sentence and not a
  // general error text.
  if (trimmed.find("QUARN_NO_RAW_TOOL") != std::string_view::npos)
    co_return std::unexpected(ipc::Json("Neither nft nor iptables is installed on this server."));
  // A failing exit code is tolerated as long as something was printed: exit 1 with some rules
  // still answers them, exit 1 with only blanks is rejected, and exit 0 with no text answers an
  // empty string.
  if (output.exit_code != 0 && trimmed.empty())
    co_return std::unexpected(ssh::exec_output_error_text(output));
  // The untrimmed text is sent, so the listing keeps its own leading and trailing blanks.
  co_return ipc::Json(output.stdout_text);
}

runtime::Task<ipc::CommandReply> fw_install_ufw(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // No server is looked up here; the id goes to the task start, whose failure is the rejection.
  // The script gets the same prefix that run_root adds for the direct runs.
  auto start = start_background_task(call.app, *id, "Install ufw", "Install",
                                     firewall::with_prefix(firewall::ufw_install_script()), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

}  // namespace quarn::app
