#include "app/commands/logs.hpp"

#include <chrono>

#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/commands/root_probe.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/logs/log_entry.hpp"
#include "core/modules/logs/rotation.hpp"
#include "core/modules/logs/rules.hpp"
#include "core/modules/processes/fields.hpp"
#include "core/ssh/script_text.hpp"
#include "core/tasks/item_stream.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// Kept alive by the caller: call.
runtime::Task<ssh::ExecOutput> run_on(ipc::Call& call, store::Server server, std::string script,
                                      std::chrono::seconds limit, bool privileged,
                                      std::optional<std::string> input = std::nullopt) {
  auto run = ssh::session_manager_run(session_pool(call), std::move(server), std::move(script),
                                      std::move(input), limit, privileged);
  co_return co_await std::move(run);
}

std::expected<logs::Source, std::string> source_arg(const ipc::Args& args) {
  return args.record<logs::Source>("source", [](const json::Document& v) {
    return logs::source_from_json(v);
  });
}

std::expected<logs::Severity, std::string> severity_arg(const ipc::Args& args) {
  return args.record<logs::Severity>(
      "severity", [](const json::Document& v) -> std::expected<logs::Severity, std::string> {
        if (!v.is_string())
          return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        return logs::parse_severity(v.get<std::string>());
      });
}

std::expected<logs::Since, std::string> since_arg(const ipc::Args& args) {
  return args.record<logs::Since>(
      "since", [](const json::Document& v) -> std::expected<logs::Since, std::string> {
        if (!v.is_string())
          return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        return logs::parse_since(v.get<std::string>());
      });
}

}  // namespace

runtime::Task<ipc::CommandReply> logs_sources(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto probing = logs_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), std::string(logs::log_sources_script()), 20s,
                        *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  // The script itself always ends well: a failure without output is sudo refusing the run (a
  // wrong saved password), which empty lists would pass off as a server without logs.
  if (out.exit_code != 0 && out.stdout_text.empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return logs::to_json(logs::parse_log_sources(out.stdout_text));
}

runtime::Task<ipc::CommandReply> logs_read(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto source = source_arg(args);
  if (!source) co_return std::unexpected(source.error());
  auto severity = severity_arg(args);
  if (!severity) co_return std::unexpected(severity.error());
  auto since = since_arg(args);
  if (!since) co_return std::unexpected(since.error());
  auto probing = logs_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server),
                        logs::build_log_command(*source, *severity, *since, false), 30s, *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0 && out.stdout_text.empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  std::vector<logs::LogEntry> entries;
  for (auto line : processes::output_lines(out.stdout_text))
    if (auto entry = logs::parse_log_line(line, source->journal, *severity))
      entries.push_back(std::move(*entry));
  co_return logs::log_entries_json(entries);
}

runtime::Task<ipc::CommandReply> logs_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto source = source_arg(args);
  if (!source) co_return std::unexpected(source.error());
  auto severity = severity_arg(args);
  if (!severity) co_return std::unexpected(severity.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto probing = logs_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto connecting = connect_server_by_id(call, *id);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  const bool journal = source->journal;
  const logs::Severity filter = *severity;
  std::function<std::optional<logs::LogEntry>(std::string_view)> parse =
      [journal, filter](std::string_view line) { return logs::parse_log_line(line, journal, filter); };
  tasks::ItemWriter<logs::LogEntry> writer = [](std::span<const logs::LogEntry> entries) {
    return logs::log_entries_json(entries);
  };
  auto starting = tasks::start_item_stream<logs::LogEntry>(
      call.app.services.streams.registry, std::move(connected->session),
      logs::build_log_command(*source, *severity, logs::Since::boot, true), *can_root,
      std::move(parse), std::move(writer), channel_send(*channel));
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> logs_rotation(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto probing = logs_probe_privilege(call, *id);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), std::string(logs::rotation_survey_script()), 60s,
                        *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  auto overview = logs::parse_rotation_survey(out.stdout_text);
  if (!overview) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return logs::to_json(*overview);
}

runtime::Task<ipc::CommandReply> logs_task(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto action = args.text("action");
  if (!action) co_return std::unexpected(action.error());
  auto size = args.optional_text("size");
  if (!size) co_return std::unexpected(size.error());
  auto job = logs::log_task(*action, *size);
  if (!job) co_return std::unexpected(job.error());
  auto starting = start_background_task(call.app, *id, std::move(job->title), "Logs",
                                        std::move(job->command), true);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> logs_rule_read(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  if (!logs::logrotate_rule_path_allowed(*path))
    co_return std::unexpected(std::string("Not a logrotate rule file."));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = run_on(call, std::move(*server), logs::logrotate_read_command(*path), 20s, true);
  ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return out.stdout_text;
}

runtime::Task<ipc::CommandReply> logs_rule_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  auto has_logrotate = args.boolean("hasLogrotate");
  if (!has_logrotate) co_return std::unexpected(has_logrotate.error());
  if (!logs::logrotate_rule_path_allowed(*path))
    co_return std::unexpected(std::string("Rules go in /etc/logrotate.d."));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  if (*has_logrotate) {
    auto checking =
        run_on(call, *server, std::string(logs::rule_check_script()), 30s, true, *text);
    ssh::ExecOutput check = co_await std::move(checking);
    if (check.exit_code != 0) {
      const std::string said = check.stdout_text + check.stderr_text;
      co_return std::unexpected("logrotate rejected the file:\n" +
                                std::string(processes::trim_blanks(said)));
    }
  }
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto saving = run_on(call, std::move(*server), logs::rule_save_script(*path, stamp), 30s, true,
                       std::move(*text));
  ssh::ExecOutput saved = co_await std::move(saving);
  if (saved.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(saved));
  co_return nullptr;
}

ipc::CommandReply logs_rule_text(ipc::Call& call) {
  auto args = call.args();
  logs::RuleParams params;
  auto paths = text_list_arg(args, "paths");
  if (!paths) return std::unexpected(paths.error());
  params.paths = std::move(*paths);
  auto frequency = args.text("frequency");
  if (!frequency) return std::unexpected(frequency.error());
  params.frequency = std::move(*frequency);
  auto keep = args.u32("keep");
  if (!keep) return std::unexpected(keep.error());
  params.keep = *keep;
  auto compress = args.boolean("compress");
  if (!compress) return std::unexpected(compress.error());
  params.compress = *compress;
  auto maxsize = args.text("maxsize");
  if (!maxsize) return std::unexpected(maxsize.error());
  params.maxsize = std::move(*maxsize);
  auto copytruncate = args.boolean("copytruncate");
  if (!copytruncate) return std::unexpected(copytruncate.error());
  params.copytruncate = *copytruncate;
  auto checked = logs::logrotate_rule_params(std::move(params));
  if (!checked) return std::unexpected(checked.error());
  return logs::logrotate_rule_text(*checked);
}

}  // namespace quarn::app
