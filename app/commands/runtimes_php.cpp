// PHP on apt-based servers: package tasks, the default version and one line's detail.
#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/commands/runtimes.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/php_detail.hpp"
#include "core/modules/runtimes/php_service.hpp"
#include "core/modules/runtimes/php_settings.hpp"
#include "core/modules/runtimes/php_tasks.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

bool given(const ipc::Call& call, const char* key) {
  return call.arguments.is_object() && call.arguments.contains(key) &&
         !call.arguments[key].is_null();
}

std::expected<std::map<std::string, std::string>, std::string> text_map(const json::Document& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a map");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string())
      return std::unexpected("invalid type: " + ipc::unexpected_json(value) +
                             ", expected a string");
    out[key] = value.get<std::string>();
  }
  return out;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

runtime::Task<ipc::CommandReply> rt_php_task(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto action = args.text("action");
  if (!action) co_return std::unexpected(action.error());
  runtimes::PhpTaskRequest request;
  request.action = *action;
  auto line = args.optional_text("line");
  if (!line) co_return std::unexpected(line.error());
  request.line = line->value_or("");
  auto package = args.optional_text("package");
  if (!package) co_return std::unexpected(package.error());
  request.package = package->value_or("");
  if (given(call, "fpm")) {
    auto fpm = args.boolean("fpm");
    if (!fpm) co_return std::unexpected(fpm.error());
    request.fpm = *fpm;
  }
  if (given(call, "extensions")) {
    auto extensions = text_list_arg(args, "extensions");
    if (!extensions) co_return std::unexpected(extensions.error());
    request.extensions = std::move(*extensions);
  }
  if (given(call, "makeDefault")) {
    auto make_default = args.boolean("makeDefault");
    if (!make_default) co_return std::unexpected(make_default.error());
    request.make_default = *make_default;
  }
  auto task = runtimes::php_task(request);
  if (!task) co_return std::unexpected(task.error());
  auto starting = start_task_reply(call.app, *id, std::move(task->title), std::move(task->kind),
                                   std::move(task->command), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_php_set_default(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  if (!runtimes::matches_php_line(*line)) co_return std::unexpected("Invalid PHP version.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::sh_command(runtimes::php_default_script(*line)), 30s,
                                  true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes::runtimes_error_text(out));
  co_return runtimes::php_default_answer(*line, ssh::lossy_utf8_text(out.stdout_text));
}

runtime::Task<ipc::CommandReply> rt_php_detail(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  if (!runtimes::matches_php_line(*line)) co_return std::unexpected("Invalid PHP version.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::php_detail_command(*line), 40s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  auto detail = runtimes::php_detail_parse(*line, ssh::lossy_utf8_text(out.stdout_text));
  if (out.exit_code != 0 || !detail.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return runtimes::to_json(detail);
}

runtime::Task<ipc::CommandReply> rt_php_module(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto module = args.text("module");
  if (!module) co_return std::unexpected(module.error());
  auto enable = args.boolean("enable");
  if (!enable) co_return std::unexpected(enable.error());
  auto script = runtimes::php_module_script(*line, *module, *enable);
  if (!script) co_return std::unexpected(script.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server), *script, 40s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  std::string answer = runtimes::php_module_answer(*module, *enable, out.exit_code,
                                                   ssh::lossy_utf8_text(out.stdout_text));
  if (answer.empty()) co_return std::unexpected(runtimes::runtimes_error_text(out));
  co_return answer;
}

runtime::Task<ipc::CommandReply> rt_php_fpm(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  if (!runtimes::matches_php_line(*line)) co_return std::unexpected("Invalid PHP version.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto& sessions = session_pool(call);
  auto asking = quick::quick_session(sessions, *server);
  const bool privileged = co_await std::move(asking);
  auto running = quick::quick_run(sessions, std::move(*server),
                                  runtimes::php_fpm_status_script(*line), 20s, privileged);
  const ssh::ExecOutput out = co_await std::move(running);
  auto status = runtimes::parse_php_fpm_status(ssh::lossy_utf8_text(out.stdout_text));
  if (!status.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return runtimes::to_json(status);
}

runtime::Task<ipc::CommandReply> rt_php_fpm_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto action = args.text("action");
  if (!action) co_return std::unexpected(action.error());
  auto command = runtimes::php_fpm_action_command(*line, *action);
  if (!command) co_return std::unexpected(command.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server), *command, 60s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code == 0) co_return nullptr;
  std::string error = runtimes::php_fpm_action_error(ssh::lossy_utf8_text(out.stdout_text));
  co_return std::unexpected(error.empty() ? ssh::exec_output_error_text(out) : error);
}

runtime::Task<ipc::CommandReply> rt_php_ini(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto sapi = args.text("sapi");
  if (!sapi) co_return std::unexpected(sapi.error());
  if (!runtimes::matches_php_line(*line)) co_return std::unexpected("Invalid PHP version.");
  if (*sapi != "cli" && *sapi != "fpm") co_return std::unexpected("Unknown SAPI.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::php_ini_read_command(*line, *sapi), 30s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  if (out.exit_code == 0 && text.find("END|ok") != std::string::npos)
    co_return runtimes::to_json(runtimes::parse_php_ini_output(*sapi, text));
  if (std::string shown = trimmed(text); !shown.empty()) co_return std::unexpected(shown);
  co_return std::unexpected(text::fill("Could not read the PHP {} {} settings. {}", *line, *sapi,
                                       ssh::exec_output_error_text(out)));
}

runtime::Task<ipc::CommandReply> rt_php_ini_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto sapi = args.text("sapi");
  if (!sapi) co_return std::unexpected(sapi.error());
  auto edit = args.record<std::map<std::string, std::string>>("edit", text_map);
  if (!edit) co_return std::unexpected(edit.error());
  if (!runtimes::matches_php_line(*line)) co_return std::unexpected("Invalid PHP version.");
  if (*sapi != "cli" && *sapi != "fpm") co_return std::unexpected("Unknown SAPI.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto& sessions = session_pool(call);
  auto reading = quick::quick_run(sessions, *server, runtimes::php_ini_read_command(*line, *sapi),
                                  30s, false);
  const ssh::ExecOutput read = co_await std::move(reading);
  const std::string read_text = ssh::lossy_utf8_text(read.stdout_text);
  if (read_text.find("END|ok") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(read));
  const auto current = runtimes::parse_php_ini_output(*sapi, read_text);
  if (current.override_file != runtimes::php_override_file(*line, *sapi))
    co_return std::unexpected("Unexpected override file.");
  auto built = runtimes::php_ini_build_override(current, *edit);
  if (!built) co_return std::unexpected(built.error());
  auto writing = quick::quick_run(sessions, std::move(*server),
                                  runtimes::php_ini_write_script(*line, *sapi, current.override_file,
                                                                 built->text.size()),
                                  60s, true, built->text);
  const ssh::ExecOutput out = co_await std::move(writing);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  if (out.exit_code != 0) {
    if (std::string shown = trimmed(text); !shown.empty()) co_return std::unexpected(shown);
    co_return std::unexpected(ssh::exec_output_error_text(out));
  }
  const auto after = runtimes::parse_php_ini_output(*sapi, text);
  const auto result = runtimes::php_ini_save_result(
      *line, text, runtimes::php_ini_unconfirmed_keys(*sapi, built->written, after.values));
  json::Document answer = json::Document::object();
  answer["message"] = result.message;
  answer["level"] = result.level;
  co_return answer;
}

runtime::Task<ipc::CommandReply> rt_php_ini_file(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  if (!runtimes::php_ini_path_allowed(*line, *path))
    co_return std::unexpected("Quarn only opens ini files under /etc/php.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  "cat " + text::shell_single_quote(*path), 20s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return ssh::lossy_utf8_text(out.stdout_text);
}

runtime::Task<ipc::CommandReply> rt_php_ini_file_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto sapi = args.text("sapi");
  if (!sapi) co_return std::unexpected(sapi.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto content = args.text("text");
  if (!content) co_return std::unexpected(content.error());
  if (!runtimes::matches_php_line(*line)) co_return std::unexpected("Invalid PHP version.");
  if (!runtimes::php_ini_path_allowed(*line, *path) || (*sapi != "cli" && *sapi != "fpm"))
    co_return std::unexpected("Quarn only writes ini files under /etc/php.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  if (!content->ends_with('\n')) *content += '\n';
  std::string script = runtimes::php_ini_write_script(*line, *sapi, *path, content->size());
  auto running = quick::quick_run(session_pool(call), std::move(*server), std::move(script), 60s,
                                  true, std::move(*content));
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  if (out.exit_code != 0) {
    if (std::string shown = trimmed(text); !shown.empty()) co_return std::unexpected(shown);
    co_return std::unexpected(ssh::exec_output_error_text(out));
  }
  co_return text::fill("php.ini saved{}.",
                       text.find("RELOADED|") != std::string::npos ? ", FPM reloaded" : "");
}

}  // namespace quarn::app
