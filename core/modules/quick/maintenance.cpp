/*
 * Runs the maintenance actions as coroutines over a server's SSH session and turns each failure
 * into text for the caller. Changes test that the login can act as root before they send their
 * command, while plain readings run without root. Package and swap changes are handed to the
 * `start` callback as tasks; the other commands run here under a time limit and are judged by exit
 * status, output or both. Waiting for a reboot is the exception: it drops the session and probes
 * with new logins.
 */
#include "core/modules/quick/maintenance.hpp"

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/fresh_login.hpp"
#include "core/modules/quick/public_ip.hpp"
#include "core/modules/quick/swap.hpp"
#include "core/modules/quick/time_host.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

using namespace std::chrono_literals;

// Only the exit status decides: what the command prints on success is thrown away. A caller that
// has to look at the output, such as rename_host, does its own root test and run instead.
runtime::Task<std::expected<void, std::string>> root_change(ssh::SessionManager& sessions,
                                                            store::Server server,
                                                            std::string command,
                                                            std::chrono::seconds limit) {
  // The server is passed without a move here because the run below still needs it.
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  auto running = quick_run(sessions, std::move(server), std::move(command), limit, true);
  const auto out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::expected<void, std::string>{};
}

// Only the refresh needs root, so a login without it can still list what the present index knows.
// A failed refresh ends the call, so an old list is never returned as a refreshed one.
runtime::Task<std::expected<UpdatesInfo, std::string>> list_updates(ssh::SessionManager& sessions,
                                                                    store::Server server,
                                                                    bool refresh) {
  if (refresh) {
    auto refusing = quick_session_root(sessions, server);
    if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
    auto refreshing = quick_run(sessions, server, std::string(kQuickRefreshCommand), 300s, true);
    const auto out = co_await std::move(refreshing);
    if (out.exit_code != 0)
      co_return std::unexpected("Could not refresh the package index: " +
                                ssh::exec_output_error_text(out));
  }
  auto listing = quick_run(sessions, server, std::string(kQuickUpdatesScript), 120s, false);
  const auto out = co_await std::move(listing);
  auto info = parse_updates_list(out.stdout_text);
  // Exit status 0 is not enough: a listing cut short would otherwise look like a server with fewer
  // updates, or none.
  if (out.exit_code != 0 || !info.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return info;
}

// Reads the pending updates again and builds the command from that reading, so the caller passes
// no package list that could have gone stale. The index is not refreshed first. Success means that
// the task was started, not that the packages are installed.
runtime::Task<std::expected<std::string, std::string>> install_updates(
    ssh::SessionManager& sessions, store::Server server, tasks::StartTask start,
    bool security_only) {
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  auto listing = quick_run(sessions, server, std::string(kQuickUpdatesScript), 120s, false);
  const auto out = co_await std::move(listing);
  const auto info = parse_updates_list(out.stdout_text);
  if (out.exit_code != 0 || !info.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  auto command = install_updates_command(info, security_only);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start(security_only ? "Install security updates" : "Install all updates",
                        "Updates", std::move(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> set_auto_updates(
    ssh::SessionManager& sessions, store::ServerLookup found, tasks::StartTask start,
    std::string manager, bool on) {
  // The command is built before the lookup is examined, so a manager that is refused gives its own
  // error even when the server was not found, and the server is not contacted in either case.
  auto command = auto_updates_command(manager, on);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  auto starting =
      start(on ? "Turn on automatic security updates" : "Turn off automatic security updates",
            "Updates", std::move(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> set_swap(ssh::SessionManager& sessions,
                                                                store::ServerLookup found,
                                                                tasks::StartTask start,
                                                                std::uint32_t megabytes) {
  // The size is tested before it goes into the script and the title. With 2048 the task is called
  // "Set swap file to 2048 MB".
  if (auto wrong = swap_size_error(megabytes)) co_return std::unexpected(*wrong);
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  auto starting = start(ssh::fill("Set swap file to {} MB", megabytes), "Swap",
                        swap_set_script(megabytes), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::vector<std::string>, std::string>> list_timezones(
    ssh::SessionManager& sessions, store::Server server) {
  auto listing = quick_run(sessions, std::move(server), std::string(kTimezonesCommand), 30s, false);
  const auto out = co_await std::move(listing);
  auto zones = parse_zone_list(out.stdout_text);
  // Any zones that were read count as success, even beside a non-zero exit status. Only an empty
  // list fails, with the command's own error if it had one and a fixed sentence if it ended with
  // 0.
  if (zones.empty())
    co_return std::unexpected(out.exit_code != 0
                                  ? ssh::exec_output_error_text(out)
                                  : std::string("The server returned no time zones."));
  co_return zones;
}

runtime::Task<std::expected<void, std::string>> set_timezone(ssh::SessionManager& sessions,
                                                             store::ServerLookup found,
                                                             std::string zone) {
  // The zone becomes part of a command run as root, so it must pass this test before
  // set_timezone_command sees it. The root test itself is left to root_change.
  if (!is_valid_zone(zone)) co_return std::unexpected("Invalid time zone.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto changing = root_change(sessions, std::move(server), set_timezone_command(zone), 30s);
  co_return co_await std::move(changing);
}

runtime::Task<std::expected<void, std::string>> rename_host(ssh::SessionManager& sessions,
                                                            store::ServerLookup found,
                                                            std::string name) {
  if (auto wrong = hostname_error(name)) co_return std::unexpected(*wrong);
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  auto running = quick_run(sessions, std::move(server), rename_script(name), 30s, true);
  const auto out = co_await std::move(running);
  // Success needs both exit status 0 and the "NAME|" mark in the output; a script that ends with 0
  // without printing it is reported as a failure.
  if (out.exit_code != 0 || out.stdout_text.find("NAME|") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> power(ssh::SessionManager& sessions,
                                                      store::Server server, PowerMode mode,
                                                      PowerWhen when) {
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  // A time such as "25:00" stops here, since 25 is not below 24, and no power request is sent.
  auto command = power_command(mode, when);
  if (!command) co_return std::unexpected(command.error());
  // Refused while another change that can cut SSH runs or a rollback is pending: a restart would
  // cut the change short, or come before the restore. Going down now holds the server's marker
  // (in /run, so the new boot starts without it); one scheduled for later only looks.
  const bool now = std::holds_alternative<PowerNow>(when);
  // A claim is made in both cases, but a scheduled request passes a null pointer below and never
  // uses the token.
  const auto claim = changes::new_change_claim(
      mode == PowerMode::reboot ? changes::kRestart : changes::kShutDown,
      changes::kPowerSeconds);
  // A request the server refused gives the marker back at once: nothing is going down.
  const std::string release =
      "quarn_power_release() { " + (now ? changes::change_release_line(claim.token) : ":\n") + "}\n";
  // The order matters: the claim comes first, and the release function must be defined before the
  // command that calls it on a refusal. A scheduled request holds no marker, yet the function must
  // still exist, and as a shell function needs a body it gets ":".
  auto running = quick_run(sessions, std::move(server),
                           changes::change_claim_lines(now ? &claim : nullptr) + release + *command,
                           20s, true);
  const auto out = co_await std::move(running);
  // This comes before power_sent, which for a request to go down now can take a bare exit status
  // of 0 or 255 as success.
  if (auto busy = changes::change_busy(out.stdout_text))
    co_return std::unexpected(changes::change_busy_text(*busy));
  // Output that stops after QUARN_STARTED is a success when going down now, as the connection is
  // expected to drop, but a failure for a scheduled request.
  if (!power_sent(out, now)) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::expected<void, std::string>{};
}

runtime::Task<bool> wait_for_reboot(ssh::SessionManager& sessions,
                                    secrets::CredentialStore& credentials, store::Server server,
                                    std::int64_t previous_boot) {
  // Taken before the pause, so the 8 s count as waited. At 40 s, a system up for 25 s must have
  // started since; one up for days is still the old one.
  const auto began = std::chrono::steady_clock::now();
  auto pausing = runtime::sleep_for(8s);
  co_await std::move(pausing);
  // The pooled session belongs to the system that is going down, so it is dropped before the tries
  // begin.
  auto dropping = ssh::session_manager_drop(sessions, server.id);
  co_await std::move(dropping);
  RebootWaitSteps steps{
      [&credentials, s = server]() {
        // A failed login gives exit status -1, which reads as an empty probe, so the wait goes on.
        // The credential store is held by reference and must outlive the wait; the server is a
        // copy.
        return fresh_login_exec(credentials, s, s.port, false, std::string(kBootProbeCommand));
      },
      [](std::chrono::seconds d) { return runtime::sleep_for(d); },
      [began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      }};
  // With 60 tries and 5 s after each, a server that stays away costs at least 8 + 300 = 308 s,
  // plus the time of the logins.
  auto waiting = wait_for_new_boot(std::move(steps), previous_boot);
  co_return co_await std::move(waiting);
}

runtime::Task<std::optional<std::string>> public_ip(ssh::SessionManager& sessions,
                                                    store::Server server) {
  auto asking =
      quick_run(sessions, std::move(server), public_ip_command(public_ip_url()), 15s, false);
  const auto out = co_await std::move(asking);
  // Every failure becomes none, without a reason. An error page sent with exit status 0 is also
  // dropped, by the character test in read_public_ip.
  if (out.exit_code != 0) co_return std::nullopt;
  co_return read_public_ip(out.stdout_text);
}

}  // namespace quarn::quick
