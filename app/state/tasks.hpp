#pragma once
// The background tasks of this process, shared by handle with the task flushers, and the one
// entry point by which feature commands start a long remote job as a task.
#include "app/app_context.hpp"
#include "app/ipc/command.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"
#include "core/tasks/starters.hpp"
#include "core/tasks/tasks.hpp"

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace quarn::app {

using Tasks = tasks::Tasks;

// The server of the library with this id and its live session, connecting when needed; fails with
// the sentence the page shows ("This server is no longer in the library.", a changed host key, a
// refused login, an unreachable server).
runtime::Task<std::expected<std::pair<store::Server, std::shared_ptr<ssh::Session>>, std::string>>
server_session(AppContext& app, std::string server_id);

class AppState;

// Whether the server's login can act as root (root, sudo without or with the saved password):
// the pooled session, connected when needed, and its privilege level, probed once per session.
// Fails with the connection's sentence as server_session does.
runtime::Task<std::expected<bool, std::string>> login_can_sudo(AppState& state, std::string server_id);

// Tasks report to the page as "task-update" events and end in the activity log.
tasks::TaskReporting task_reporting(AppContext& app);

// Runs `script` on the server as a tracked task and answers the task id once the remote command
// has started; fails, creating nothing, when the server is gone or cannot be reached.
runtime::Task<std::expected<std::string, std::string>> start_background_task(
    AppContext& app, std::string server_id, std::string title, std::string kind, std::string script,
    bool sudo);

// start_background_task on this server, for a feature's operation to start its task with.
tasks::StartTask task_starter(AppContext& app, std::string server_id);

// start_background_task as a command's answer: the task id, or the failure text.
runtime::Task<ipc::CommandReply> start_task_reply(AppContext& app, std::string server_id,
                                                  std::string title, std::string kind,
                                                  std::string script, bool sudo);

}  // namespace quarn::app
