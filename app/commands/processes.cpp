#include "app/commands/processes.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "app/commands/library_state.hpp"
#include "app/commands/root_probe.hpp"
#include "app/state/streams.hpp"
#include "core/modules/processes/ports.hpp"
#include "core/modules/processes/process_detail.hpp"
#include "core/modules/processes/process_list.hpp"
#include "core/modules/processes/services.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// Kept alive by the caller: call.
runtime::Task<ssh::ExecOutput> run_on(ipc::Call& call, store::Server server, std::string script,
                                      std::chrono::seconds limit, bool privileged) {
  auto run = ssh::session_manager_run(session_pool(call), std::move(server), std::move(script),
                                      std::nullopt, limit, privileged);
  co_return co_await std::move(run);
}

std::string trimmed(std::string_view text) {
  return std::string(text::trim_unicode(text::lossy_utf8_text(text)));
}

}  // namespace

runtime::Task<ipc::CommandReply> processes_list(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), std::string(processes::process_listing_script()),
                        15s, false);
  ssh::ExecOutput out = co_await std::move(running);
  AppState& state = app_state(call);
  std::lock_guard guard(state.process_cpu_samples_mutex);
  auto& sample = state.process_cpu_samples[*id];
  auto list = processes::parse_process_listing(out.stdout_text, sample);
  if (!list) co_return std::unexpected(ssh::exec_output_error_text(out));
  // No process at all while something complained: ps refused the listing's columns (BusyBox's
  // ps has none of them), which must not read as a server without processes.
  if (list->procs.empty() && !text::trim_unicode(out.stderr_text).empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return processes::to_json(*list);
}

runtime::Task<ipc::CommandReply> process_detail(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto pid = args.i64("pid");
  if (!pid) co_return std::unexpected(pid.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  const bool needs_root = *user != server->username;
  bool can_root = false;
  if (needs_root) {
    auto probing = processes_probe_privilege(call, *id);
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(probed.error());
    can_root = *probed;
  }
  auto running =
      run_on(call, std::move(*server), processes::process_detail_script(*pid), 15s, can_root);
  ssh::ExecOutput out = co_await std::move(running);
  auto detail = processes::parse_process_detail(out.stdout_text);
  detail.pid = *pid;
  detail.limited = can_root ? false : needs_root;
  if (out.exit_code != 0 && out.stdout_text.find("@@") == std::string::npos) detail.limited = true;
  co_return processes::to_json(detail);
}

runtime::Task<ipc::CommandReply> process_signal(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto pid = args.i64("pid");
  if (!pid) co_return std::unexpected(pid.error());
  auto start_ticks = args.text("startTicks");
  if (!start_ticks) co_return std::unexpected(start_ticks.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto signal = args.record<processes::ProcessSignal>(
      "signal", [](const json::Document& v) -> std::expected<processes::ProcessSignal, std::string> {
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) +
                                                   ", expected a string");
        return processes::parse_process_signal(v.get<std::string>());
      });
  if (!signal) co_return std::unexpected(signal.error());

  // Before anything runs: a pid below 1 would signal a process group or every process.
  auto command = processes::signal_command(*pid, *start_ticks, *signal);
  if (!command) co_return std::unexpected(command.error());

  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  const bool needs_root = *user != server->username;
  if (needs_root) {
    auto probing = processes_probe_privilege(call, *id);
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(probed.error());
    if (!*probed)
      co_return std::unexpected(text::fill(
          "PID {} belongs to {} and this login has no sudo rights (or no sudo password is saved).",
          *pid, *user));
  }
  auto sending = run_on(call, *server, std::move(*command), 15s, needs_root);
  ssh::ExecOutput sent = co_await std::move(sending);
  if (sent.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(sent));

  const int checks = *signal == processes::ProcessSignal::term ? 6 : 3;
  std::string state;
  for (int i = 0; i < checks; ++i) {
    auto waiting = runtime::sleep_for(i == 0 ? 300ms : 600ms);
    co_await std::move(waiting);
    auto checking = run_on(call, *server, processes::process_state_command(*pid), 10s, false);
    ssh::ExecOutput seen = co_await std::move(checking);
    state = trimmed(seen.stdout_text);
    if (processes::signal_settled(*signal, state)) break;
  }
  co_return processes::to_json(processes::signal_verdict(*signal, *name, *pid, state));
}

runtime::Task<ipc::CommandReply> services_list(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), std::string(processes::service_listing_script()),
                        25s, false);
  ssh::ExecOutput out = co_await std::move(running);
  auto reply = processes::parse_service_listing(out.stdout_text);
  if (!reply) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return processes::to_json(*reply);
}

runtime::Task<ipc::CommandReply> service_inspect(ipc::Call& call) {
  using namespace asio::experimental::awaitable_operators;
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto probing = processes_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto status_run =
      run_on(call, *server, processes::service_status_command(*unit), 20s, *can_root);
  auto journal_run =
      run_on(call, *server, processes::service_journal_command(*unit, 300), 30s, *can_root);
  auto both = std::move(status_run) && std::move(journal_run);
  auto [status, journal] = co_await std::move(both);
  ipc::Json reply = ipc::Json::object();
  reply["status"] = text::lossy_utf8_text(status.stdout_text).empty()
                        ? ssh::exec_output_error_text(status)
                        : text::lossy_utf8_text(status.stdout_text);
  if (!journal.stdout_text.empty())
    reply["logs"] = text::lossy_utf8_text(journal.stdout_text);
  else if (journal.exit_code != 0)
    reply["logs"] = ssh::exec_output_error_text(journal);
  else
    reply["logs"] = "No log entries for this unit.";
  co_return reply;
}

runtime::Task<ipc::CommandReply> service_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto action = args.record<processes::ServiceAction>(
      "action", [](const json::Document& v) -> std::expected<processes::ServiceAction, std::string> {
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) +
                                                   ", expected a string");
        return processes::parse_service_action(v.get<std::string>());
      });
  if (!action) co_return std::unexpected(action.error());
  auto probing = processes_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  if (!*can_root)
    co_return std::unexpected(std::string(
        "Managing services needs root. This login has no sudo rights, or no sudo password is "
        "saved for it."));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());

  auto acting =
      run_on(call, *server, processes::service_action_command(*unit, *action), 120s, true);
  ssh::ExecOutput out = co_await std::move(acting);
  auto printed = processes::read_action_output(text::lossy_utf8_text(out.stdout_text));
  processes::ServiceActionOutcome outcome;
  outcome.ok = out.exit_code == 0;
  outcome.active = printed.state;
  if (outcome.ok) {
    if (*action == processes::ServiceAction::start || *action == processes::ServiceAction::restart) {
      auto waiting = runtime::sleep_for(500ms);
      co_await std::move(waiting);
      auto checking = run_on(call, *server, processes::service_state_command(*unit), 20s, false);
      ssh::ExecOutput state = co_await std::move(checking);
      outcome.active = trimmed(state.stdout_text);
      if (outcome.active == "failed") outcome.ok = false;
    } else if (*action == processes::ServiceAction::stop && outcome.active == "active") {
      outcome.ok = false;
    }
  }
  if (outcome.ok) {
    outcome.message = processes::service_display_name(*unit) + " " +
                      std::string(processes::service_action_word(*action));
  } else if (!printed.text.empty()) {
    outcome.message = printed.text;
  } else if (out.exit_code != 0) {
    outcome.message = ssh::exec_output_error_text(out);
  } else {
    outcome.message = text::fill("The unit is {} right after {}. See its status and logs for the reason.",
                                outcome.active, processes::service_action_verb(*action));
  }
  co_return processes::to_json(outcome);
}

runtime::Task<ipc::CommandReply> service_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto probing = processes_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto starting = run_output_stream(call.app, *id, processes::service_follow_command(*unit),
                                    *can_root, *channel);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

runtime::Task<ipc::CommandReply> ports_list(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto probing = processes_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), std::string(processes::ports_listing_script()),
                        20s, *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  auto reply = processes::parse_ports_listing(out.stdout_text, !*can_root);
  if (!reply) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return processes::to_json(*reply);
}

runtime::Task<ipc::CommandReply> install_ss(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), std::string(processes::install_ss_script()),
                        600s, true);
  ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return nullptr;
}

}  // namespace quarn::app
