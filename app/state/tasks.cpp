/*
 * Turns a server id into a live session and starts tracked remote tasks on it. The other ways to
 * start a task all lead to one coroutine, which resolves the server first and touches the task
 * list only after a session exists. Failures travel back as text, so a caller can show them
 * unchanged.
 */
#include "app/state/tasks.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/json/strict_reader.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

runtime::Task<std::expected<std::pair<store::Server, std::shared_ptr<ssh::Session>>, std::string>>
server_session(AppContext& app, std::string server_id) {
  AppState& state = *app.services.app_state;
  auto server = app_state_server_by_id(state, server_id);
  if (!server) co_return std::unexpected(server.error());
  // The server is passed without a move because the returned pair still needs it.
  auto session = co_await ssh::session_manager_get_or_connect(*state.sessions, *server);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  co_return std::pair{std::move(*server), std::move(*session)};
}

runtime::Task<std::expected<bool, std::string>> login_can_sudo(AppState& state, std::string server_id) {
  auto server = app_state_server_by_id(state, server_id);
  if (!server) co_return std::unexpected(server.error());
  // Nothing needs the server record after this call, so it is moved into it, unlike in
  // server_session.
  auto asking = ssh::session_manager_can_sudo(*state.sessions, std::move(*server));
  co_return co_await std::move(asking);
}

tasks::TaskReporting task_reporting(AppContext& app) {
  // The callback outlives this call, so it refers to the front end itself and not to app. The
  // front end must outlive each task that reports to it.
  ipc::FrontEnd& front_end = app.front_end;
  return {[&front_end](const tasks::TaskUpdate& update) {
            front_end.emit("task-update", tasks::task_update_to_json(update));
          },
          app.services.activity};
}

runtime::Task<std::expected<std::string, std::string>> start_background_task(
    AppContext& app, std::string server_id, std::string title, std::string kind, std::string script,
    bool sudo) {
  auto connected = co_await server_session(app, std::move(server_id));
  if (!connected) co_return std::unexpected(connected.error());
  // Both names refer into the pair held by connected, so the moves below empty that pair and
  // neither may be used afterwards.
  auto& [server, session] = *connected;
  co_return co_await tasks::start_task_run(app.services.tasks, std::move(session),
                                           std::move(server), std::move(title), std::move(kind),
                                           std::move(script), sudo, task_reporting(app));
}

tasks::StartTask task_starter(AppContext& app, std::string server_id) {
  // Title, kind and script belong to one call and are moved on, while server_id stays in the
  // starter and is copied for each task.
  return [&app, server_id = std::move(server_id)](std::string title, std::string kind,
                                                  std::string script, bool sudo) {
    return start_background_task(app, server_id, std::move(title), std::move(kind),
                                 std::move(script), sudo);
  };
}

runtime::Task<ipc::CommandReply> start_task_reply(AppContext& app, std::string server_id,
                                                  std::string title, std::string kind,
                                                  std::string script, bool sudo) {
  auto starting = start_background_task(app, std::move(server_id), std::move(title),
                                        std::move(kind), std::move(script), sudo);
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error());
  co_return ipc::Json(std::move(*started));
}

}  // namespace quarn::app
