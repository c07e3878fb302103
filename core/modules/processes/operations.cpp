/*
 * Runs the scripts for processes, services and ports on a server and turns their output into typed
 * replies or an error sentence. Where root matters, the login's sudo ability is probed first; then
 * run_on executes the command, a parser reads its output, and a failure is mostly answered with
 * the command's own error text. Actions don't end with the exit status: signal_process and
 * act_on_service look at the resulting state before they report. The session manager is held by
 * reference across suspensions, so it must outlive each task.
 */
#include "core/modules/processes/operations.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::processes {

using namespace std::chrono_literals;

namespace {

// Kept alive by the caller: sessions.
runtime::Task<ssh::ExecOutput> run_on(ssh::SessionManager& sessions, store::Server server,
                                      std::string script, std::chrono::seconds limit,
                                      bool privileged) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script), std::nullopt,
                                      limit, privileged);
  co_return co_await std::move(run);
}

// The decoded text is a temporary that lives to the end of the full expression, so the copy into a
// std::string has to be made within it.
std::string trimmed(std::string_view text) {
  return std::string(text::trim_unicode(text::lossy_utf8_text(text)));
}

}  // namespace

runtime::Task<std::expected<ProcessList, std::string>> list_processes(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      CpuSamples& samples) {
  // Copied first because the server is moved into run_on, while the id is needed afterwards to
  // pick the server's CPU sample.
  const std::string id = server.id;
  auto running =
      run_on(sessions, std::move(server), std::string(process_listing_script()), 15s, false);
  ssh::ExecOutput out = co_await std::move(running);
  auto list = samples.read_listing(id, out.stdout_text);
  // This error is passed on unchanged so that it stays recognisable; any other parse failure is
  // replaced by the command's own error text.
  if (!list && list.error() == kNeedsProcps) co_return std::unexpected(list.error());
  if (!list) co_return std::unexpected(ssh::exec_output_error_text(out));
  // No process at all while something complained: ps refused the listing's columns (BusyBox's
  // ps has none of them), which must not read as a server without processes.
  if (list->procs.empty() && !text::trim_unicode(out.stderr_text).empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::move(*list);
}

runtime::Task<std::expected<ProcessDetail, std::string>> read_process_detail(
    ssh::SessionManager& sessions, store::Server server, std::int64_t pid, std::string user) {
  // The probe is made only for another user's process. Unlike in signal_process, a login without
  // sudo isn't refused: the details are read with its own rights and marked limited.
  const bool needs_root = user != server.username;
  bool can_root = false;
  if (needs_root) {
    auto probing = ssh::session_manager_can_sudo(sessions, server);
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(probed.error());
    can_root = *probed;
  }
  auto running = run_on(sessions, std::move(server), process_detail_script(pid), 15s, can_root);
  ssh::ExecOutput out = co_await std::move(running);
  auto detail = parse_process_detail(out.stdout_text);
  detail.pid = pid;
  // False for the login's own process and for a read as root, true for another user's process read
  // without root. The next check can still turn it to true.
  detail.limited = can_root ? false : needs_root;
  // A failed run without any "@@" in its output marks the detail limited too, even when it ran as
  // root or on the login's own process.
  if (out.exit_code != 0 && out.stdout_text.find("@@") == std::string::npos) detail.limited = true;
  co_return detail;
}

runtime::Task<std::expected<SignalOutcome, std::string>> signal_process(
    ssh::SessionManager& sessions, store::ServerLookup found, std::int64_t pid,
    std::string start_ticks, ProcessSignal signal, std::string user, std::string name) {
  // Before anything runs: a pid below 1 would signal a process group or every process.
  auto command = signal_command(pid, start_ticks, signal);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);

  // Without sudo the signal to another user's process is refused here, before anything is sent, so
  // the user gets the reason and not a bare permission error.
  const bool needs_root = user != server.username;
  if (needs_root) {
    auto probing = ssh::session_manager_can_sudo(sessions, server);
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(probed.error());
    if (!*probed)
      co_return std::unexpected(text::fill(
          "PID {} belongs to {} and this login has no sudo rights (or no sudo password is saved).",
          pid, user));
  }
  // The server is passed as a copy, as the state checks below need it again.
  auto sending = run_on(sessions, server, std::move(*command), 15s, needs_root);
  ssh::ExecOutput sent = co_await std::move(sending);
  if (sent.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(sent));

  // A process may catch SIGTERM and take time to finish, so it gets more checks. The waits add up
  // to 300 + 5 * 600 = 3300 ms for term and 300 + 2 * 600 = 1500 ms for the others, besides the
  // time the commands take.
  const int checks = signal == ProcessSignal::term ? 6 : 3;
  std::string state;
  for (int i = 0; i < checks; ++i) {
    auto waiting = runtime::sleep_for(i == 0 ? 300ms : 600ms);
    co_await std::move(waiting);
    // Runs without root, even when the signal needed it. The start ticks go along with the pid
    // because a pid can be reused once its process has ended.
    auto checking = run_on(sessions, server, process_state_command(pid, start_ticks), 10s, false);
    ssh::ExecOutput seen = co_await std::move(checking);
    state = trimmed(seen.stdout_text);
    if (signal_settled(signal, state)) break;
  }
  // When no check settled the matter, state holds what the last one saw, and the verdict is made
  // from that.
  co_return signal_verdict(signal, name, pid, state);
}

runtime::Task<std::expected<ServicesReply, std::string>> list_services(
    ssh::SessionManager& sessions, store::Server server) {
  auto running =
      run_on(sessions, std::move(server), std::string(service_listing_script()), 25s, false);
  ssh::ExecOutput out = co_await std::move(running);
  auto reply = parse_service_listing(out.stdout_text);
  if (!reply) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::move(*reply);
}

runtime::Task<std::expected<ServiceReport, std::string>> inspect_service(
    ssh::SessionManager& sessions, store::Server server, std::string unit) {
  using namespace asio::experimental::awaitable_operators;
  // Only a failed probe ends the call. A login that can't act as root still gets its report, read
  // with its own rights.
  auto probing = ssh::session_manager_can_sudo(sessions, server);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto status_run = run_on(sessions, server, service_status_command(unit), 20s, *can_root);
  auto journal_run = run_on(sessions, server, service_journal_command(unit, 300), 30s, *can_root);
  // The && operator runs both tasks at the same time and resumes when both are done; the results
  // come in the order of the operands.
  auto both = std::move(status_run) && std::move(journal_run);
  auto [status, journal] = co_await std::move(both);
  ServiceReport report;
  // Decided by whether there is text, not by the exit status: a status command can exit non-zero
  // for a stopped unit and still print a useful report.
  report.status = text::lossy_utf8_text(status.stdout_text).empty()
                      ? ssh::exec_output_error_text(status)
                      : text::lossy_utf8_text(status.stdout_text);
  // Journal text wins over a failed exit, and an empty journal with exit status 0 gets a sentence
  // of its own so that logs doesn't stay blank.
  if (!journal.stdout_text.empty())
    report.logs = text::lossy_utf8_text(journal.stdout_text);
  else if (journal.exit_code != 0)
    report.logs = ssh::exec_output_error_text(journal);
  else
    report.logs = "No log entries for this unit.";
  co_return report;
}

runtime::Task<std::expected<ServiceActionOutcome, std::string>> act_on_service(
    ssh::SessionManager& sessions, store::Server server, std::string unit, ServiceAction action) {
  auto probing = ssh::session_manager_can_sudo(sessions, server);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  if (!*can_root)
    co_return std::unexpected(std::string(
        "Managing services needs root. This login has no sudo rights, or no sudo password is "
        "saved for it."));

  // The action may take up to two minutes, far longer than the state check that follows.
  auto acting = run_on(sessions, server, service_action_command(unit, action), 120s, true);
  ssh::ExecOutput out = co_await std::move(acting);
  auto printed = read_action_output(text::lossy_utf8_text(out.stdout_text));
  ServiceActionOutcome outcome;
  outcome.ok = out.exit_code == 0;
  // The state found in the action's own output; a successful start or restart replaces it below
  // with a later look.
  outcome.active = printed.state;
  if (outcome.ok) {
    // A start can succeed and the service still die right after, so the state is read again half a
    // second later. Only "failed" turns the outcome into a failure; a unit that is still
    // "activating" counts as started.
    if (action == ServiceAction::start || action == ServiceAction::restart) {
      auto waiting = runtime::sleep_for(500ms);
      co_await std::move(waiting);
      auto checking = run_on(sessions, server, service_state_command(unit), 20s, false);
      ssh::ExecOutput state = co_await std::move(checking);
      outcome.active = trimmed(state.stdout_text);
      if (outcome.active == "failed") outcome.ok = false;
    } else if (action == ServiceAction::stop && outcome.active == "active") {
      // The stop command exited with 0 but the unit is still active, so it isn't reported as
      // stopped. Any other state after a stop is accepted.
      outcome.ok = false;
    }
  }
  // The message is chosen in order: the success sentence, what the action printed, the error text
  // of a failed exit, and last the state itself.
  if (outcome.ok) {
    outcome.message = service_display_name(unit) + " " + std::string(service_action_word(action));
  } else if (!printed.text.empty()) {
    outcome.message = printed.text;
  } else if (out.exit_code != 0) {
    outcome.message = ssh::exec_output_error_text(out);
  } else {
    // Reached when the command exited with 0 and printed no text, but the state check then set ok
    // to false, for example for a unit that reads "failed".
    outcome.message =
        text::fill("The unit is {} right after {}. See its status and logs for the reason.",
                   outcome.active, service_action_verb(action));
  }
  co_return outcome;
}

runtime::Task<std::expected<std::string, std::string>> follow_service(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      tasks::StartStream start,
                                                                      std::string unit) {
  auto probing = ssh::session_manager_can_sudo(sessions, std::move(server));
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  // The stream is opened through the given starter and not run_on, so no time limit is set here.
  // It runs as root if the login can, else with the login's own rights.
  auto starting = start(service_follow_command(unit), *can_root);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<PortsReply, std::string>> list_ports(ssh::SessionManager& sessions,
                                                                 store::Server server) {
  auto probing = ssh::session_manager_can_sudo(sessions, server);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto running =
      run_on(sessions, std::move(server), std::string(ports_listing_script()), 20s, *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  // The second argument tells the parser that the listing was read without root.
  auto reply = parse_ports_listing(out.stdout_text, !*can_root);
  if (!reply) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::move(*reply);
}

runtime::Task<std::expected<void, std::string>> install_ss(ssh::SessionManager& sessions,
                                                           store::Server server) {
  // Allows ten minutes, the longest limit here. There is no sudo probe first, unlike in
  // act_on_service; a non-zero exit is answered with the run's error text.
  auto running = run_on(sessions, std::move(server), std::string(install_ss_script()), 600s, true);
  ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::processes
