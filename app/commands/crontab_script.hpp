#pragma once
// Scripts that change root's crontab (backup plans, deploy apps) run under the lock that the Cron
// page's edits hold too, so that an edit there and a save here never interleave on one server.
#include <chrono>
#include <memory>
#include <string>

#include "app/state/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec.hpp"
#include "core/store/server.hpp"

namespace quarn::app {

// Connects when needed (session_manager_run); runs the script with root rights.
runtime::Task<ssh::ExecOutput> run_crontab_script(AppState& state, store::Server server,
                                                  std::string script,
                                                  std::chrono::seconds limit);

// The same on a session the caller already holds.
runtime::Task<ssh::ExecOutput> run_crontab_script_on(AppState& state, ssh::Session& session,
                                                     std::string script,
                                                     std::chrono::seconds limit);

}  // namespace quarn::app
