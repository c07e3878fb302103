/*
 * Runs scripts on a server through the session pool and keeps each server's cron facts in memory.
 * cron_host_header answers from that cache, or runs the probe script, parses its output and stores
 * the result. The two crontab script runners work as root while holding the edit lock: one goes
 * through the session pool, the other uses a session the caller already has. Neither of them
 * touches the header cache.
 */
#include "core/modules/cron/host_access.hpp"

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::cron {

namespace {

// Releases the crontab edit lock on every way out.
struct CrontabLockGuard {
  ssh::AsyncMutex& lock;
  ~CrontabLockGuard() { lock.unlock(); }
};

}  // namespace

runtime::Task<ssh::ExecOutput> cron_run_on_server(ssh::SessionManager& sessions,
                                                  store::Server server, std::string script,
                                                  std::chrono::seconds limit, bool as_root,
                                                  std::optional<std::string> stdin_bytes,
                                                  ssh::OutputBound bound) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::move(stdin_bytes), limit, as_root, bound);
  ssh::ExecOutput output = co_await std::move(run);
  co_return output;
}

runtime::Task<std::expected<CronHeader, std::string>> cron_host_header(CronAccess access,
                                                                       store::Server server,
                                                                       bool refresh) {
  CronState& state = access.state;
  if (!refresh) {
    // The mutex covers the lookup alone and is released before the probe is awaited, so a slow
    // server does not hold up lookups for other servers.
    std::lock_guard guard(state.headers_mutex);
    auto found = state.headers.find(server.id);
    if (found != state.headers.end()) co_return found->second;
  }
  // Both are copied before server is moved into the run below, because they are needed once the
  // probe has returned.
  const std::string id = server.id;
  const std::string username = server.username;
  auto run = cron_run_on_server(access.sessions, std::move(server),
                                std::string(cron_probe_script()), std::chrono::seconds(20), false,
                                std::nullopt, ssh::kScriptOutputBound);
  ssh::ExecOutput output = co_await std::move(run);
  // Without the marker the probe did not get far enough to be parsed. The caller gets the output's
  // error text, and an older cache entry stays as it was.
  if (output.stdout_text.find("@@TIME") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(output));
  CronHeader header = parse_cron_probe(output.stdout_text, username);
  {
    std::lock_guard guard(state.headers_mutex);
    state.headers.insert_or_assign(id, header);
  }
  co_return header;
}

runtime::Task<ssh::ExecOutput> run_crontab_script(ssh::SessionManager& sessions,
                                                  ssh::AsyncMutex& edit_lock, store::Server server,
                                                  std::string script, std::chrono::seconds limit) {
  auto lock = edit_lock.lock();
  co_await std::move(lock);
  // Built only after the lock has been obtained, since its destructor unlocks. It lives to the end
  // of the coroutine, so the lock covers the whole script run even when that throws.
  CrontabLockGuard guard{edit_lock};
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::nullopt, limit, true);
  auto output = co_await std::move(run);
  co_return output;
}

runtime::Task<ssh::ExecOutput> run_crontab_script_on(ssh::AsyncMutex& edit_lock,
                                                     ssh::Session& session, std::string script,
                                                     std::chrono::seconds limit) {
  auto lock = edit_lock.lock();
  co_await std::move(lock);
  // The same order as in run_crontab_script: wait for the lock, then guard it, then run.
  CrontabLockGuard guard{edit_lock};
  auto run = ssh::ssh_exec_collect(session, std::move(script), std::nullopt, limit, true);
  auto output = co_await std::move(run);
  co_return output;
}

}  // namespace quarn::cron
