/*
 * Answers the page's requests to detect web servers, list their sites, follow logs, and read, save
 * or restore web files. Each command reads its arguments in turn and stops at the first bad one,
 * then lets web_host join the server's record with the app's sessions and detection cache. It
 * awaits one operation of the web-server module and turns the outcome into a JSON reply or an
 * error. Nothing is awaited before the arguments are read, so a malformed request does not reach
 * the server.
 */
#include "app/commands/webservers.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/app_state.hpp"
#include "app/state/streams.hpp"
#include "core/modules/webservers/on_server.hpp"
#include "core/modules/webservers/web_ops.hpp"

namespace quarn::app {

// The server is looked up again for each command, so a changed record is picked up by the next
// call. An unknown id comes back as the lookup's error and no host is made.
std::expected<webservers::WebHost, std::string> web_host(AppState& state, const std::string& id) {
  auto server = app_state_server_by_id(state, id);
  if (!server) return std::unexpected(server.error());
  return webservers::WebHost{*state.sessions, std::move(*server), state.web_detections};
}

// `deep` has to be present as a boolean; it is passed on unchanged. The reply pairs the detection
// under `info` with `canSudo`, so the page learns the account's rights in the same round trip.
runtime::Task<ipc::CommandReply> web_detect(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto deep = call.args().boolean("deep");
  if (!deep) co_return std::unexpected(deep.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto detect = webservers::detect_with_rights(*host, *deep);
  auto report = co_await std::move(detect);
  if (!report) co_return std::unexpected(report.error());
  json::Document reply = json::Document::object();
  reply["info"] = webservers::web_detection_to_json(report->detection);
  reply["canSudo"] = report->can_sudo;
  co_return reply;
}

runtime::Task<ipc::CommandReply> web_sites(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = webservers::list_sites(*host);
  auto answer = co_await std::move(listing);
  if (!answer) co_return std::unexpected(answer.error());
  // The listing is already in reply form, so it is moved out without a conversion step.
  co_return std::move(*answer);
}

// `path` and `unit` may be left out, but a value of the wrong type still ends the command. After
// the error checks, *path and *unit are themselves optional, and follow_web_log gets both and
// works out the source of the log.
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
  // Passed on without a check, so a failed lookup travels into follow_web_log together with the
  // stream starter.
  auto host = web_host(app_state(call), *id);
  auto starting = webservers::follow_web_log(host, stream_starter(call.app, *id, *channel), *path,
                                             *unit, *lines, *follow);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

runtime::Task<ipc::CommandReply> web_file_read(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = call.args().text("path");
  if (!path) co_return std::unexpected(path.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto reading = webservers::read_web_file(*host, *path);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  // Wrapping the text makes it one JSON string. It is not parsed, even when the file itself
  // contains JSON.
  co_return ipc::Json(std::move(*text));
}

namespace {

// Reads the engine as plain text first and then matches the name, so the error for an unknown name
// has to add the argument and command prefix by itself. The list of names must be kept in step
// with web_engine_arg.
std::expected<webservers::WebEngine, std::string> engine_text_arg(ipc::Call& call) {
  auto text = call.args().text("engine");
  if (!text) return std::unexpected(text.error());
  if (auto engine = webservers::engine_from_text(*text)) return *engine;
  return std::unexpected("invalid args `engine` for command `" + std::string(call.command) + "`: unknown variant `" + *text +
                         "`, expected one of `nginx`, `apache`, `caddy`, `ols`");
}

}  // namespace

// The engine is needed along with the path because save_web_file works for a particular web
// server. The reply is the same apply result that the site commands send.
runtime::Task<ipc::CommandReply> web_file_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto engine = engine_text_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto saving = webservers::save_web_file(*host, *path, *engine, std::move(*text));
  auto result = co_await std::move(saving);
  if (!result) co_return std::unexpected(result.error());
  co_return webservers::apply_result_to_json(*result);
}

// Needs both the file's path and the backup to restore from, each as text. They have the same
// type, so their order in the call matters.
runtime::Task<ipc::CommandReply> web_file_restore(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto backup = args.text("backup");
  if (!backup) co_return std::unexpected(backup.error());
  auto engine = engine_text_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto host = web_host(app_state(call), *id);
  auto restoring = webservers::restore_web_file(host, *path, *backup, *engine);
  auto result = co_await std::move(restoring);
  if (!result) co_return std::unexpected(result.error());
  co_return webservers::apply_result_to_json(*result);
}

}  // namespace quarn::app
