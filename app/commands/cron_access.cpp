/*
 * Runs scripts on a server through the session manager and keeps the probed cron facts in a map by
 * server id. A header request may be answered from that map; otherwise the probe script runs
 * without root, and its parsed output is stored and returned. The map's mutex is held only for the
 * lookup and for the insertion, never across the remote run. Two callers can therefore probe one
 * server at once, and the later insertion wins.
 */
#include "app/commands/cron_access.hpp"

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

runtime::Task<std::expected<CronPrivilege, std::string>> cron_probe_privilege(
    AppState& state, store::Server server) {
  auto connect = ssh::session_manager_get_or_connect(*state.sessions, std::move(server));
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = ssh::ssh_probe_privilege(**session);
  const ssh::SudoMode mode = co_await std::move(probe);
  // Every mode except unavailable counts as being able to act as root. The shared pointer is
  // copied, so the caller keeps the session alive.
  co_return CronPrivilege{*session, mode != ssh::SudoMode::unavailable};
}

runtime::Task<ssh::ExecOutput> cron_run_on_server(AppState& state, store::Server server,
                                                  std::string script, std::chrono::seconds limit,
                                                  bool as_root,
                                                  std::optional<std::string> stdin_bytes) {
  auto run = ssh::session_manager_run(*state.sessions, std::move(server), std::move(script),
                                      std::move(stdin_bytes), limit, as_root);
  ssh::ExecOutput output = co_await std::move(run);
  co_return output;
}

runtime::Task<std::expected<cron::CronHeader, std::string>> cron_host_header(
    AppState& state, store::Server server, bool refresh) {
  if (!refresh) {
    std::lock_guard guard(state.cron_headers_mutex);
    auto found = state.cron_headers.find(server.id);
    if (found != state.cron_headers.end()) co_return found->second;
  }
  // Copied because the server is moved into the run, while parsing and caching still need both.
  const std::string id = server.id;
  const std::string username = server.username;
  auto run = cron_run_on_server(state, std::move(server), std::string(cron::cron_probe_script()),
                                std::chrono::seconds(20), false, std::nullopt);
  ssh::ExecOutput output = co_await std::move(run);
  // Success is judged by this marker in the output, not by an exit status. Without it, an earlier
  // cache entry stays as it was.
  if (output.stdout_text.find("@@TIME") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(output));
  cron::CronHeader header = cron::parse_cron_probe(output.stdout_text, username);
  {
    std::lock_guard guard(state.cron_headers_mutex);
    state.cron_headers.insert_or_assign(id, header);
  }
  co_return header;
}

}  // namespace quarn::app
