/*
 * Runs the web-server scripts on a server and turns their output into results. The apply and
 * detection operations both go through run_web_script, which settles the sudo question before it
 * sends anything. Detections end up in a cache shared by server id, guarded by its mutex, which is
 * taken only for short lookups and stores and not while a script runs.
 */
#include "core/modules/webservers/on_server.hpp"

#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

using std::chrono::seconds;

runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_web_script(
    ssh::SessionManager& sessions, store::Server server, std::string script,
    std::optional<std::string> stdin_bytes, seconds limit, ssh::OutputBound bound) {
  // The server is copied here because the run below still needs it and may then move it.
  auto ensure = ssh::session_manager_can_sudo(sessions, server);
  auto can_sudo = co_await std::move(ensure);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::move(stdin_bytes), limit, *can_sudo, bound);
  co_return co_await std::move(run);
}

// A script that ends with a failing status is not an error at this level; its output still goes to
// parse_apply_output.
runtime::Task<std::expected<ApplyResult, std::string>> run_apply_script(
    ssh::SessionManager& sessions, store::Server server, std::string script,
    std::optional<std::string> stdin_bytes) {
  auto run = run_web_script(sessions, std::move(server), std::move(script), std::move(stdin_bytes),
                            seconds(90));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  // A change cut off by the time limit is a failure, whatever markers arrived before it.
  if (output->exit_code == -1 && output->stderr_text.starts_with("Timed out after"))
    co_return std::unexpected(ssh::exec_output_error_text(*output));
  co_return parse_apply_output(*output);
}

runtime::Task<std::expected<WebDetection, std::string>> detect_web_servers(WebHost& host,
                                                                           bool deep) {
  // A deep run gets more time because it may refresh the package lists, which alone may take 90
  // seconds, and tests configurations.
  auto run = run_web_script(host.sessions, host.server, detection_script(deep), std::nullopt,
                            seconds(deep ? 180 : 30), ssh::kScriptOutputBound);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  // Parsing comes before the exit status: an answer that can be read counts even if the script
  // ended with a failure, and the status only chooses the error message.
  auto detection = parse_web_detection(output->stdout_text);
  if (!detection) {
    if (output->exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(*output));
    co_return std::unexpected(
        std::string("The server returned an unexpected answer while detecting web servers."));
  }
  DetectionCache& cache = host.detections;
  {
    std::lock_guard lock(cache.mutex);
    // Has to happen before the store below, which overwrites the earlier entry.
    if (auto cached = cache.by_server.find(host.server.id); cached != cache.by_server.end())
      keep_earlier_results(*detection, cached->second, deep);
  }
  {
    std::lock_guard lock(cache.mutex);
    cache.by_server.insert_or_assign(host.server.id, *detection);
  }
  co_return std::move(*detection);
}

runtime::Task<std::expected<WebDetection, std::string>> cached_web_detection(WebHost& host) {
  {
    // The lock ends with this block because detect_web_servers takes the same mutex itself.
    std::lock_guard lock(host.detections.mutex);
    if (auto cached = host.detections.by_server.find(host.server.id);
        cached != host.detections.by_server.end())
      co_return cached->second;
  }
  auto detect = detect_web_servers(host, false);
  co_return co_await std::move(detect);
}

}  // namespace quarn::webservers
