#pragma once
// The server's side of the one-change-at-a-time rule for the changes that run as a task (a
// fail2ban install) or in one script: a look at the marker first, so that a refusal is a
// sentence and not a failed task, then the script that holds the marker while it runs.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/modules/changes/change_marker.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::firewall {

// The refusal sentence while another change that can cut SSH runs on the server or a rollback is
// pending there; none otherwise, also when the look itself could not run (the change's own
// claim then refuses or fails on its own).
runtime::Task<std::optional<std::string>> server_change_refusal(ssh::SessionManager& sessions,
                                                                store::Server server);

// After that look, the task whose script (sent after the firewall script prefix) holds the
// server's marker for the claim while it runs.
runtime::Task<std::expected<std::string, std::string>> start_claimed_task(
    ssh::SessionManager& sessions, store::Server server, changes::ChangeClaim claim, std::string title,
    std::string kind, std::string script, tasks::StartTask start);

// The script (sent after the firewall script prefix) as root, holding the server's marker for the
// claim while it runs; the refusal sentence when another change or a pending rollback turned it
// away before it began.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_claimed_script(
    ssh::SessionManager& sessions, store::Server server, changes::ChangeClaim claim, std::string script,
    std::optional<std::string> stdin_text, std::chrono::seconds limit);

}  // namespace quarn::firewall
