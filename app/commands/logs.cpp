/*
 * Serves the log page: listing sources, reading and following a log, surveying rotation, and
 * working with logrotate rules. Each handler decodes its arguments in turn and returns the first
 * error, then looks up the saved server and hands the work to the logs module over the shared
 * session pool. Most are coroutines that wait for the remote work and turn its result into the
 * reply; building a rule's text needs no server and returns directly. The call is held by
 * reference, so it has to outlive the awaited work.
 */
#include "app/commands/logs.hpp"

#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/logs/operations.hpp"
#include "core/modules/logs/rules.hpp"

namespace quarn::app {

namespace {

// Leaves all checking to source_from_json, whose error text reaches the page through record().
std::expected<logs::Source, std::string> source_arg(const ipc::Args& args) {
  return args.record<logs::Source>("source", [](const json::Document& v) {
    return logs::source_from_json(v);
  });
}

// The type is checked before the text is taken out, so a number or null gives an "invalid type"
// error instead of reaching parse_severity.
std::expected<logs::Severity, std::string> severity_arg(const ipc::Args& args) {
  return args.record<logs::Severity>(
      "severity", [](const json::Document& v) -> std::expected<logs::Severity, std::string> {
        if (!v.is_string())
          return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        return logs::parse_severity(v.get<std::string>());
      });
}

// Same two steps as for the severity: a non-string is refused here, and parse_since decides
// whether the text itself is acceptable.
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
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The server is moved into the task, since nothing here needs it afterwards; the pool is shared
  // and must stay alive while the task runs.
  auto reading = logs::read_log_sources(session_pool(call), std::move(*server));
  auto sources = co_await std::move(reading);
  if (!sources) co_return std::unexpected(sources.error());
  co_return logs::to_json(*sources);
}

// All four arguments are decoded before the server lookup, so a bad severity is reported even when
// the id is unknown too.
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
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto reading =
      logs::read_log(session_pool(call), std::move(*server), std::move(*source), *severity, *since);
  auto entries = co_await std::move(reading);
  if (!entries) co_return std::unexpected(entries.error());
  co_return logs::log_entries_json(*entries);
}

// Unlike logs_read this takes no "since", but needs the page's "onEvent" channel. The reply only
// hands over the started stream; the entries travel separately through the channel.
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
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto starting = logs::follow_log(session_pool(call), std::move(*server),
                                   item_stream_starter<logs::LogEntry>(call.app, *id, *channel),
                                   std::move(*source), *severity);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

runtime::Task<ipc::CommandReply> logs_rotation(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto surveying = logs::survey_rotation(session_pool(call), std::move(*server));
  auto overview = co_await std::move(surveying);
  if (!overview) co_return std::unexpected(overview.error());
  co_return logs::to_json(*overview);
}

// Looks up no server itself; the id goes into the task starter instead, which start_log_task uses
// to launch the work.
runtime::Task<ipc::CommandReply> logs_task(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto action = args.text("action");
  if (!action) co_return std::unexpected(action.error());
  // The size may be left out. Only an argument that cannot be read stops the command, and the
  // optional value is passed on as it is.
  auto size = args.optional_text("size");
  if (!size) co_return std::unexpected(size.error());
  auto starting = logs::start_log_task(task_starter(call.app, *id), *action, *size);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

// The reply is the rule's raw text, passed through without reshaping.
runtime::Task<ipc::CommandReply> logs_rule_read(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  // The lookup result goes in whole, error included, so an unknown id is not reported here but
  // left to read_logrotate_rule, which gets the path as well.
  auto reading = logs::read_logrotate_rule(session_pool(call),
                                           app_state_server_by_id(app_state(call), *id), *path);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  co_return *text;
}

runtime::Task<ipc::CommandReply> logs_rule_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  // Tells the save whether the page knows logrotate to be present; it is required, so a missing
  // flag fails the command before anything is saved.
  auto has_logrotate = args.boolean("hasLogrotate");
  if (!has_logrotate) co_return std::unexpected(has_logrotate.error());
  // As with reading, the server lookup is passed with its possible error, and the save decides how
  // to report it. The text is moved because it is not used again here.
  auto saving =
      logs::save_logrotate_rule(session_pool(call), app_state_server_by_id(app_state(call), *id),
                                *path, std::move(*text), *has_logrotate);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(saved.error());
  // A save has nothing to return, so null stands for success.
  co_return nullptr;
}

// Builds a rule as text without saving it, so the page can show it before calling logs_rule_save.
// Fields are read one by one into params, and the first bad one ends the command.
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
  // Takes the raw parameters and returns the accepted ones. The text below is made from that
  // result, not from params, which has been moved from by then.
  auto checked = logs::logrotate_rule_params(std::move(params));
  if (!checked) return std::unexpected(checked.error());
  return logs::logrotate_rule_text(*checked);
}

}  // namespace quarn::app
