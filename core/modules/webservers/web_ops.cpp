/*
 * Runs the page's requests as coroutines that answer with a value or an error sentence; the first
 * step that fails ends the flow with its own message. Listing, saving and restoring start from the
 * cached detection, while detect_with_rights runs the detection itself. Work reaches the server by
 * three routes: run_web_script for output that is read back, run_apply_script for changes to a
 * file, and the caller's StartStream for logs and certbot.
 */
#include "core/modules/webservers/web_ops.hpp"

#include "core/modules/webservers/certbot.hpp"
#include "core/modules/webservers/file_read.hpp"
#include "core/modules/webservers/list_sites.hpp"
#include "core/modules/webservers/logs.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/login_privilege.hpp"

namespace quarn::webservers {

using std::chrono::seconds;

runtime::Task<std::expected<DetectReport, std::string>> detect_with_rights(WebHost& host,
                                                                           bool deep) {
  auto ensure = ssh::session_manager_can_sudo(host.sessions, host.server);
  auto can_sudo = co_await std::move(ensure);
  // Only a failure to find out ends the flow here. A plain "no" is a valid answer: detection still
  // runs, and the "no" travels on in can_sudo.
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto detect = detect_web_servers(host, deep);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return DetectReport{std::move(*detection), *can_sudo};
}

runtime::Task<std::expected<json::Document, std::string>> list_sites(WebHost& host) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  ssh::SessionManager& sessions = host.sessions;
  // The runner holds its own copy of host.server but only a reference to the session manager,
  // which must therefore outlive each call. The listing chooses the script and its time limit; no
  // input is sent along.
  ScriptRunner runner = [&sessions, server = host.server](std::string script, seconds limit) {
    return run_web_script(sessions, server, std::move(script), std::nullopt, limit);
  };
  auto listing = list_web_sites(std::move(*detection), std::move(runner));
  co_return co_await std::move(listing);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> follow_web_log(
    std::expected<WebHost, std::string>& found, tasks::StartStream start,
    std::optional<std::string> path, std::optional<std::string> unit, std::uint32_t lines,
    bool follow) {
  auto command = web_log_command(path, unit, lines, follow);
  // A choice that yields no command gets this answer even when `found` holds an error, since the
  // server is looked at only afterwards.
  if (!command) co_return std::unexpected(std::string("Choose a log."));
  if (!found) co_return std::unexpected(found.error());
  WebHost& host = *found;
  auto ensure = ssh::session_manager_can_sudo(host.sessions, host.server);
  auto can_sudo = co_await std::move(ensure);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  // The flag follows the login's rights, so a login without sudo still gets its log started;
  // request_certificate passes true instead.
  auto starting = start(std::move(*command), *can_sudo);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> read_web_file(WebHost& host,
                                                                     std::string path) {
  auto run =
      run_web_script(host.sessions, host.server, cat_file_command(path), std::nullopt, seconds(30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  // The raw output is not the answer yet: read_file_answer works out the text or the error from
  // it, and needs the path again, so the path is not moved into the command above.
  co_return read_file_answer(path, *output);
}

runtime::Task<std::expected<ApplyResult, std::string>> save_web_file(WebHost& host,
                                                                     std::string path,
                                                                     WebEngine engine,
                                                                     std::string text) {
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = engine_service(*detection, engine);
  std::string content = std::move(text);
  // The line feed must be added before content.size() goes into the script, so that the size named
  // there is that of the bytes sent as input: "a" goes out as 2 bytes, "a\n" stays at 2, and an
  // empty text becomes a single line feed.
  if (content.empty() || content.back() != '\n') content += '\n';
  std::string script = write_and_apply_script(path, service, false, false, "", content.size());
  auto apply = run_apply_script(host.sessions, host.server, std::move(script), std::move(content));
  co_return co_await std::move(apply);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<ApplyResult, std::string>> restore_web_file(
    std::expected<WebHost, std::string>& found, std::string path, std::string backup,
    WebEngine engine) {
  // Only one of this file's own copies: never another file's, nor a path that climbs out.
  if (!is_backup_of(path, backup)) co_return std::unexpected(std::string("Not a Quarn backup."));
  if (!found) co_return std::unexpected(found.error());
  WebHost& host = *found;
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  // No input goes with this script, unlike in save_web_file: the text to put back already lies on
  // the server, in the backup.
  auto apply = run_apply_script(
      host.sessions, host.server,
      restore_and_apply_script(path, backup, engine_service(*detection, engine)), std::nullopt);
  co_return co_await std::move(apply);
}

runtime::Task<std::expected<std::string, std::string>> request_certificate(
    tasks::StartStream start, WebEngine engine, std::vector<std::string> domains,
    std::string email) {
  const std::string trimmed(trim_blanks(email));
  // The check and the script are given the same trimmed address, so blanks around it do not matter
  // and certbot gets exactly what was checked.
  if (auto refused = certbot_request_error(trimmed, domains, engine))
    co_return std::unexpected(std::move(*refused));
  auto starting = start(certbot_script(engine, domains, trimmed), true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::webservers
