#pragma once
// What every cron operation needs of its server: one script run, the cached cron host facts, and
// the lock that lets crontab writes run one at a time. Whether the login can act as root is the
// session pool's own question (ssh::session_manager_can_sudo).
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/modules/cron/header.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::cron {

// Kept by the process for every server, across commands.
struct CronState {
  // Each server's cron host facts from its last successful probe; held for one lookup or insert.
  std::mutex headers_mutex;
  std::map<std::string, CronHeader> headers;
  // Crontab edits run one at a time, across all servers, from their read to their read-back.
  ssh::AsyncMutex edit_lock;
};

// The session pool and the cron state the operations work on; both outlive every operation.
struct CronAccess {
  ssh::SessionManager& sessions;
  CronState& state;
};

// Never fails by itself: a connection failure comes back as the output.
runtime::Task<ssh::ExecOutput> cron_run_on_server(ssh::SessionManager& sessions,
                                                  store::Server server, std::string script,
                                                  std::chrono::seconds limit, bool as_root,
                                                  std::optional<std::string> stdin_bytes,
                                                  ssh::OutputBound bound = {});

// The cached header unless `refresh`; a probe replaces the cache entry only when it succeeds.
runtime::Task<std::expected<CronHeader, std::string>> cron_host_header(CronAccess access,
                                                                       store::Server server,
                                                                       bool refresh);

// A script that writes a crontab of another feature (backups, deploy), run as root under the
// crontab edit lock so that it never interleaves with an edit's read and read-back.
// Kept alive by the caller: edit_lock.
runtime::Task<ssh::ExecOutput> run_crontab_script(ssh::SessionManager& sessions,
                                                  ssh::AsyncMutex& edit_lock, store::Server server,
                                                  std::string script, std::chrono::seconds limit);

// The same on a session the caller holds. Kept alive by the caller: session.
// Kept alive by the caller: edit_lock.
runtime::Task<ssh::ExecOutput> run_crontab_script_on(ssh::AsyncMutex& edit_lock,
                                                     ssh::Session& session, std::string script,
                                                     std::chrono::seconds limit);

}  // namespace quarn::cron
