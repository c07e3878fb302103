/*
 * Runs actions on one engine of a server. Each public function first awaits the cached detection,
 * ending with its error if that failed, and builds a script from what was detected. The test, the
 * service actions and the port hand-over run their script at once and answer a WebActionResult,
 * while upgrade, uninstall and install hand theirs to the caller's start function as a task and
 * pass on its answer. Of these functions, only test_engine itself writes an outcome back into
 * host.detections, under that structure's mutex.
 */
#include "core/modules/webservers/engine_ops.hpp"

#include <chrono>
#include <mutex>

#include "core/modules/webservers/engine_packages.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

using std::chrono::seconds;

namespace {

// The engine's script through sudo whenever root is possible, read as an action's result.
// Kept alive by the caller: host.
runtime::Task<std::expected<WebActionResult, std::string>> run_action(WebHost& host,
                                                                      std::string script,
                                                                      std::string success) {
  auto run = run_web_script(host.sessions, host.server, std::move(script), std::nullopt,
                            seconds(90));
  auto output = co_await std::move(run);
  // The error branch carries a failure of the run itself. The script's exit code travels inside
  // the output and is left for action_result_from_output to judge.
  if (!output) co_return std::unexpected(output.error());
  co_return action_result_from_output(*output, success);
}

}  // namespace

// A configuration test that fails is still a value, not an error: the exit code is stored and
// judged by web_test_result, so callers must look at the result as well as at the expected.
runtime::Task<std::expected<WebActionResult, std::string>> test_engine(WebHost& host,
                                                                       WebEngine engine) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = engine_service(*detection, engine);
  auto run = run_web_script(host.sessions, host.server, web_test_script(service), std::nullopt,
                            seconds(60));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  {
    // Later detections show this result until a deep one measures a new one.
    std::lock_guard lock(host.detections.mutex);
    // The entry is looked up again, since the cache may have changed during the awaits above. If
    // the server or the engine is no longer listed, nothing is inserted and the result is only
    // returned. The lock is taken after the last co_await, so the mutex is never held across a
    // suspension.
    if (auto found = host.detections.by_server.find(host.server.id);
        found != host.detections.by_server.end()) {
      if (auto listed = found->second.engines.find(engine);
          listed != found->second.engines.end()) {
        listed->second.test_exit = output->exit_code;
        listed->second.test_output = web_test_output(*output);
      }
    }
  }
  co_return web_test_result(engine, service.family, *output);
}

// The success sentence is put together before the run, as the title plus the action's word, for
// example the title followed by "enabled on boot".
runtime::Task<std::expected<WebActionResult, std::string>> engine_service_action(
    WebHost& host, WebEngine engine, processes::ServiceAction action) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  auto running = run_action(host, web_service_script(engine_service(*detection, engine), action),
                            ssh::fill("{} {}", engine_title(engine), web_action_word(action)));
  co_return co_await std::move(running);
}

// Both services come from the same detection, so the script's two halves describe one state of the
// server. The order of arguments matters: the first engine is stopped, the second started.
runtime::Task<std::expected<WebActionResult, std::string>> take_over_ports(WebHost& host,
                                                                           WebEngine from,
                                                                           WebEngine engine) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  auto running = run_action(
      host,
      web_take_over_script(engine_service(*detection, from), engine_service(*detection, engine)),
      ssh::fill("{} stopped, {} started", engine_title(from), engine_title(engine)));
  co_return co_await std::move(running);
}

runtime::Task<std::expected<std::string, std::string>> upgrade_engine(WebHost& host,
                                                                      tasks::StartTask start,
                                                                      WebEngine engine) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto status = engine_status_or_default(detection->engines, engine);
  // Both conditions are needed: the script names the package, so an update without a known package
  // cannot be acted on. Refusing here means start is never called and no task is created.
  if (!status.update_available || status.package.empty())
    co_return std::unexpected(std::string("No update is available."));
  const auto service = engine_service(*detection, engine);
  auto starting = start(ssh::fill("Update {} to {}", engine_title(engine), status.candidate_version),
                        "Update", upgrade_script(engine, service.family, status.package), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> uninstall_engine(WebHost& host,
                                                                        tasks::StartTask start,
                                                                        WebEngine engine) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto status = engine_status_or_default(detection->engines, engine);
  // An empty package name would leave the removal command without a target, so this ends before
  // the script is built.
  if (status.package.empty())
    co_return std::unexpected(ssh::fill(
        "{} was not installed by the package manager: no package owns its binary, so it has to be "
        "removed the way it was installed.",
        engine_title(engine)));
  auto starting = start(ssh::fill("Uninstall {}", engine_title(engine)), "Uninstall",
                        uninstall_script(engine_service(*detection, engine), status.package), true);
  co_return co_await std::move(starting);
}

// The detection supplies just the engine and a fallback service name here, because the script
// looks for the package manager itself. The download sources are read from the environment on each
// call, so a changed variable applies to the next install.
runtime::Task<std::expected<std::string, std::string>> install_engine(WebHost& host,
                                                                      tasks::StartTask start,
                                                                      WebEngine engine) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  auto starting = start(ssh::fill("Install {}", engine_title(engine)), "Install",
                        install_script(engine_service(*detection, engine),
                                       install_sources_from_environment()),
                        true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::webservers
