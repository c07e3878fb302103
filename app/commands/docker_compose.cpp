#include "app/commands/docker_compose.hpp"

#include <chrono>

#include "app/commands/docker_frame.hpp"
#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/compose.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// The engine's check of a Compose text; nothing, or its message on one line.
// Kept alive by the caller: id, path, text.
runtime::Task<std::expected<void, std::string>> compose_check_text(AppState& state,
                                                                   const std::string& id,
                                                                   const std::string& path,
                                                                   const std::string& text) {
  auto asking = docker_engine_context(state, id);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  auto server = app_state_server_by_id(state, id);
  if (!server) co_return std::unexpected(server.error());
  auto checking = ssh::session_manager_run(
      *state.sessions, std::move(*server),
      "sh -c " + ssh::shell_single_quote(docker::compose_check_script(path)), text, 40s,
      context->use_sudo);
  const ssh::ExecOutput out = co_await std::move(checking);
  if (out.exit_code == 0) co_return std::expected<void, std::string>{};
  co_return std::unexpected(docker::compose_error_text(ssh::exec_output_error_text(out), path));
}

}  // namespace

runtime::Task<ipc::CommandReply> docker_compose_list(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto version = args.text("composeVersion");
  if (!version) co_return std::unexpected(version.error());
  auto running = docker_exec(app_state(call), *id, std::string(docker::compose_list_command), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  if (out->exit_code == 0)
    if (auto projects = docker::read_compose_listing(out->stdout_text)) co_return docker::to_json(*projects);
  if (version->empty()) co_return std::unexpected(std::string(docker::compose_plugin_missing));
  co_return std::unexpected(ssh::exec_output_error_text(*out));
}

runtime::Task<ipc::CommandReply> docker_compose_read(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  const std::string command = "cat -- " + ssh::shell_single_quote(*path);
  auto reading = ssh::session_manager_run(*state.sessions, *server, command, std::nullopt, 30s, false);
  const ssh::ExecOutput first = co_await std::move(reading);
  if (first.exit_code == 0) co_return first.stdout_text;
  auto asking = docker_engine_context(state, *id);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  if (!context->sudo_allowed) co_return std::unexpected(ssh::exec_output_error_text(first));
  auto again = ssh::session_manager_run(*state.sessions, std::move(*server), command, std::nullopt, 30s, true);
  const ssh::ExecOutput second = co_await std::move(again);
  if (second.exit_code == 0) co_return second.stdout_text;
  co_return std::unexpected(ssh::exec_output_error_text(second));
}

runtime::Task<ipc::CommandReply> docker_compose_validate(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  auto checking = compose_check_text(app_state(call), *id, *path, *text);
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(checked.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> docker_compose_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto project = args.text("project");
  if (!project) co_return std::unexpected(project.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  if (path->empty() || path->front() != '/')
    co_return std::unexpected(std::string("The compose file path must be absolute."));
  // The name becomes part of a path written as root, so it is checked here and not only on the page.
  if (!docker::is_compose_project_name(*project))
    co_return std::unexpected(std::string(docker::compose_project_name_message));
  AppState& state = app_state(call);
  auto checking = compose_check_text(state, *id, *path, *text);
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(checked.error());
  auto asking = docker_engine_context(state, *id);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  const std::string backup_script =
      docker::compose_backup_script(*path, *project, docker_clock_seconds());
  auto backing_up = ssh::session_manager_run(*state.sessions, *server,
                                             "sh -c " + ssh::shell_single_quote(backup_script),
                                             std::nullopt, 30s, context->sudo_allowed);
  const ssh::ExecOutput backup = co_await std::move(backing_up);
  if (backup.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(backup));
  auto writing = ssh::session_manager_run(
      *state.sessions, std::move(*server),
      "sh -c " + ssh::shell_single_quote(docker::compose_write_script(*path, text->size())), *text,
      60s, context->sudo_allowed);
  const ssh::ExecOutput written = co_await std::move(writing);
  if (written.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(written));
  auto starting = docker_start_task(call.app, *id, "Compose up: " + *project,
                                    docker::compose_up_script(*path, *project), false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> docker_compose_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto project = args.record<docker::ComposeProjectInput>("project", [](const json::Document& v) {
    return docker::compose_project_input_from_json(v);
  });
  if (!project) co_return std::unexpected(project.error());
  auto verb = args.record<docker::ComposeVerb>("verb", [](const json::Document& v) {
    return docker::compose_verb_from_json(v);
  });
  if (!verb) co_return std::unexpected(verb.error());
  auto starting = docker_start_task(call.app, *id, docker::compose_action_title(*verb, project->name),
                                    docker::compose_action_command(*project, *verb), false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

}  // namespace quarn::app
