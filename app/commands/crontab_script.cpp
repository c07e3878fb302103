/*
 * Runs scripts with root rights while holding one lock of the app state, from before the run
 * starts until its output is in. One function lets the session manager supply the session, the
 * other uses the caller's. The lock is not per server, so a script for one server also waits for
 * those on others.
 */
#include "app/commands/crontab_script.hpp"

#include "core/ssh/session_manager.hpp"

namespace quarn::app {

namespace {

// Releases the crontab edit lock on every way out.
struct CrontabLockGuard {
  // A reference, so the app state must outlive the guard.
  ssh::AsyncMutex& lock;
  ~CrontabLockGuard() { lock.unlock(); }
};

}  // namespace

runtime::Task<ssh::ExecOutput> run_crontab_script(AppState& state, store::Server server,
                                                  std::string script,
                                                  std::chrono::seconds limit) {
  auto lock = state.crontab_edit_lock.lock();
  co_await std::move(lock);
  // Created only after the wait is over, since its destructor unlocks and must match a lock
  // already taken.
  CrontabLockGuard guard{state.crontab_edit_lock};
  auto run = ssh::session_manager_run(*state.sessions, std::move(server), std::move(script),
                                      std::nullopt, limit, true);
  auto output = co_await std::move(run);
  co_return output;
}

// Kept alive by the caller: session.
runtime::Task<ssh::ExecOutput> run_crontab_script_on(AppState& state, ssh::Session& session,
                                                     std::string script,
                                                     std::chrono::seconds limit) {
  auto lock = state.crontab_edit_lock.lock();
  co_await std::move(lock);
  // Lives until the coroutine ends, which keeps the lock across the awaited run below.
  CrontabLockGuard guard{state.crontab_edit_lock};
  auto run = ssh::ssh_exec_collect(session, std::move(script), std::nullopt, limit, true);
  auto output = co_await std::move(run);
  co_return output;
}

}  // namespace quarn::app
