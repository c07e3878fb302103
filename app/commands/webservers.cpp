#include "app/commands/webservers.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/app_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/file_read.hpp"
#include "core/modules/webservers/list_sites.hpp"
#include "core/modules/webservers/logs.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

using std::chrono::seconds;

runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_web_script(
    AppState& state, std::string id, std::string script, std::optional<std::string> stdin_bytes,
    seconds limit) {
  auto ensure = login_can_sudo(state, id);
  auto can_sudo = co_await std::move(ensure);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto server = app_state_server_by_id(state, id);
  if (!server) co_return std::unexpected(server.error());
  auto run = ssh::session_manager_run(*state.sessions, std::move(*server), std::move(script),
                                      std::move(stdin_bytes), limit, *can_sudo);
  co_return co_await std::move(run);
}

runtime::Task<std::expected<webservers::WebDetection, std::string>> detect_web_servers(
    AppState& state, std::string id, bool deep) {
  auto run = run_web_script(state, id, webservers::detection_script(deep), std::nullopt,
                            seconds(deep ? 180 : 30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  auto detection = webservers::parse_web_detection(output->stdout_text);
  if (!detection) {
    if (output->exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(*output));
    co_return std::unexpected(
        std::string("The server returned an unexpected answer while detecting web servers."));
  }
  {
    std::lock_guard lock(state.web_detections_mutex);
    if (auto cached = state.web_detections.find(id); cached != state.web_detections.end())
      webservers::keep_earlier_results(*detection, cached->second, deep);
  }
  {
    std::lock_guard lock(state.web_detections_mutex);
    state.web_detections.insert_or_assign(id, *detection);
  }
  co_return std::move(*detection);
}

runtime::Task<std::expected<webservers::WebDetection, std::string>> cached_web_detection(
    AppState& state, std::string id) {
  {
    std::lock_guard lock(state.web_detections_mutex);
    if (auto cached = state.web_detections.find(id); cached != state.web_detections.end())
      co_return cached->second;
  }
  auto detect = detect_web_servers(state, std::move(id), false);
  co_return co_await std::move(detect);
}

runtime::Task<ipc::CommandReply> web_detect(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto deep = call.args().boolean("deep");
  if (!deep) co_return std::unexpected(deep.error());
  AppState& state = app_state(call);
  auto ensure = login_can_sudo(state, *id);
  auto can_sudo = co_await std::move(ensure);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto detect = detect_web_servers(state, *id, *deep);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  json::Document reply = json::Document::object();
  reply["info"] = webservers::web_detection_to_json(*detection);
  reply["canSudo"] = *can_sudo;
  co_return reply;
}

runtime::Task<ipc::CommandReply> web_sites(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const std::string server = *id;
  webservers::ScriptRunner runner = [&state, server](std::string script, seconds limit) {
    return run_web_script(state, server, std::move(script), std::nullopt, limit);
  };
  auto listing = webservers::list_web_sites(std::move(*detection), std::move(runner));
  auto answer = co_await std::move(listing);
  if (!answer) co_return std::unexpected(answer.error());
  co_return std::move(*answer);
}

runtime::Task<ipc::CommandReply> web_logs(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.optional_text("path");
  if (!path) co_return std::unexpected(path.error());
  auto unit = args.optional_text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto lines = args.u32("lines");
  if (!lines) co_return std::unexpected(lines.error());
  auto follow = args.boolean("follow");
  if (!follow) co_return std::unexpected(follow.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto command = webservers::web_log_command(*path, *unit, *lines, *follow);
  if (!command) co_return std::unexpected(std::string("Choose a log."));
  auto ensure = login_can_sudo(app_state(call), *id);
  auto can_sudo = co_await std::move(ensure);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto starting = run_output_stream(call.app, *id, std::move(*command), *can_sudo, *channel);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

runtime::Task<ipc::CommandReply> web_file_read(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = call.args().text("path");
  if (!path) co_return std::unexpected(path.error());
  auto run = run_web_script(app_state(call), *id, webservers::cat_file_command(*path), std::nullopt, seconds(30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  auto text = webservers::read_file_answer(*path, *output);
  if (!text) co_return std::unexpected(text.error());
  co_return ipc::Json(std::move(*text));
}

runtime::Task<std::expected<webservers::ApplyResult, std::string>> run_apply_script(
    AppState& state, std::string id, std::string script, std::optional<std::string> stdin_bytes) {
  auto run = run_web_script(state, std::move(id), std::move(script), std::move(stdin_bytes), seconds(90));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  // A change cut off by the time limit is a failure, whatever markers arrived before it.
  if (output->exit_code == -1 && output->stderr_text.starts_with("Timed out after"))
    co_return std::unexpected(ssh::exec_output_error_text(*output));
  co_return webservers::parse_apply_output(*output);
}

namespace {

std::expected<webservers::WebEngine, std::string> engine_arg(ipc::Call& call) {
  auto text = call.args().text("engine");
  if (!text) return std::unexpected(text.error());
  if (auto engine = webservers::engine_from_text(*text)) return *engine;
  return std::unexpected("invalid args `engine` for command `" + std::string(call.command) + "`: unknown variant `" + *text +
                         "`, expected one of `nginx`, `apache`, `caddy`, `ols`");
}

}  // namespace

runtime::Task<ipc::CommandReply> web_file_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = webservers::engine_service(*detection, *engine);
  std::string content = std::move(*text);
  if (content.empty() || content.back() != '\n') content += '\n';
  std::string script = webservers::write_and_apply_script(*path, service, false, false, "", content.size());
  auto apply = run_apply_script(state, *id, std::move(script), std::move(content));
  auto result = co_await std::move(apply);
  if (!result) co_return std::unexpected(result.error());
  co_return webservers::apply_result_to_json(*result);
}

runtime::Task<ipc::CommandReply> web_file_restore(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto backup = args.text("backup");
  if (!backup) co_return std::unexpected(backup.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  // Only one of this file's own copies: never another file's, nor a path that climbs out.
  if (!webservers::is_backup_of(*path, *backup)) co_return std::unexpected(std::string("Not a Quarn backup."));
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  auto apply = run_apply_script(
      state, *id, webservers::restore_and_apply_script(*path, *backup, webservers::engine_service(*detection, *engine)),
      std::nullopt);
  auto result = co_await std::move(apply);
  if (!result) co_return std::unexpected(result.error());
  co_return webservers::apply_result_to_json(*result);
}

}  // namespace quarn::app
