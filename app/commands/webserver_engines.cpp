// Acting on an installed engine: its configuration test (kept in the detection cache), its
// service, and handing the web ports from one engine to another.
#include "app/commands/library_state.hpp"
#include "app/commands/webservers.hpp"
#include "app/state/app_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/webservers/engine_actions.hpp"
#include "core/modules/webservers/engine_packages.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using std::chrono::seconds;

std::expected<webservers::WebEngine, std::string> web_engine_arg(ipc::Call& call, std::string_view key) {
  return call.args().record<webservers::WebEngine>(
      key, [](const json::Document& v) -> std::expected<webservers::WebEngine, std::string> {
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        if (auto engine = webservers::engine_from_text(v.get<std::string>())) return *engine;
        return std::unexpected("unknown variant `" + v.get<std::string>() +
                               "`, expected one of `nginx`, `apache`, `caddy`, `ols`");
      });
}

runtime::Task<ipc::CommandReply> web_test(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = webservers::engine_service(*detection, *engine);
  auto run = run_web_script(state, *id, webservers::web_test_script(service), std::nullopt, seconds(60));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  {
    // Later detections show this result until a deep one measures a new one.
    std::lock_guard lock(state.web_detections.mutex);
    if (auto found = state.web_detections.by_server.find(*id);
        found != state.web_detections.by_server.end()) {
      if (auto listed = found->second.engines.find(*engine); listed != found->second.engines.end()) {
        listed->second.test_exit = output->exit_code;
        listed->second.test_output = webservers::web_test_output(*output);
      }
    }
  }
  co_return webservers::web_action_result_to_json(webservers::web_test_result(*engine, service.family, *output));
}

runtime::Task<ipc::CommandReply> web_service(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto action = call.args().record<processes::ServiceAction>(
      "action", [](const json::Document& v) -> std::expected<processes::ServiceAction, std::string> {
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        return processes::parse_service_action(v.get<std::string>());
      });
  if (!action) co_return std::unexpected(action.error());
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = webservers::engine_service(*detection, *engine);
  auto run = run_web_script(state, *id, webservers::web_service_script(service, *action), std::nullopt, seconds(90));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  const std::string success =
      ssh::fill("{} {}", webservers::engine_title(*engine), webservers::web_action_word(*action));
  co_return webservers::web_action_result_to_json(webservers::action_result_from_output(*output, success));
}

runtime::Task<ipc::CommandReply> web_take_over(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto from = web_engine_arg(call, "from");
  if (!from) co_return std::unexpected(from.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const std::string script = webservers::web_take_over_script(webservers::engine_service(*detection, *from),
                                                              webservers::engine_service(*detection, *engine));
  auto run = run_web_script(state, *id, script, std::nullopt, seconds(90));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  const std::string success =
      ssh::fill("{} stopped, {} started", webservers::engine_title(*from), webservers::engine_title(*engine));
  co_return webservers::web_action_result_to_json(webservers::action_result_from_output(*output, success));
}

runtime::Task<ipc::CommandReply> web_upgrade(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto cached = cached_web_detection(app_state(call), *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto status = webservers::engine_status_or_default(detection->engines, *engine);
  if (!status.update_available || status.package.empty())
    co_return std::unexpected(std::string("No update is available."));
  const auto service = webservers::engine_service(*detection, *engine);
  auto start = start_task_reply(
      call.app, *id, ssh::fill("Update {} to {}", webservers::engine_title(*engine), status.candidate_version), "Update",
      webservers::upgrade_script(*engine, service.family, status.package), true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> web_uninstall(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto cached = cached_web_detection(app_state(call), *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto status = webservers::engine_status_or_default(detection->engines, *engine);
  if (status.package.empty())
    co_return std::unexpected(ssh::fill(
        "{} was not installed by the package manager: no package owns its binary, so it has to be removed the way it "
        "was installed.",
        webservers::engine_title(*engine)));
  auto start = start_task_reply(call.app, *id, ssh::fill("Uninstall {}", webservers::engine_title(*engine)),
                                "Uninstall",
                                webservers::uninstall_script(webservers::engine_service(*detection, *engine),
                                                             status.package),
                                true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> web_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto cached = cached_web_detection(app_state(call), *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  auto start = start_task_reply(
      call.app, *id, ssh::fill("Install {}", webservers::engine_title(*engine)), "Install",
      webservers::install_script(webservers::engine_service(*detection, *engine),
                                 webservers::install_sources_from_environment()),
      true);
  co_return co_await std::move(start);
}

}  // namespace quarn::app
