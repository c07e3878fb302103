/*
 * Connects the Compose commands to the docker operations. A handler reads its arguments, resolves
 * the server with docker_host, awaits one operation and replies with its result. Listing, reading
 * and checking answer directly, while saving and the project verbs also hand over a task starter.
 * No state is kept between calls, so the file path, the text and the project come from the caller
 * each time.
 */
#include "app/commands/docker_compose.hpp"

#include "app/commands/docker_frame.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/compose_ops.hpp"

namespace quarn::app {

// The Compose version is an argument, so the caller has to know it beforehand; this handler does
// not query it.
runtime::Task<ipc::CommandReply> docker_compose_list(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto version = args.text("composeVersion");
  if (!version) co_return std::unexpected(version.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = docker::list_compose_projects(*host, *version);
  auto projects = co_await std::move(listing);
  if (!projects) co_return std::unexpected(projects.error());
  co_return docker::to_json(*projects);
}

runtime::Task<ipc::CommandReply> docker_compose_read(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto reading = docker::read_compose_file(*host, *path);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  co_return *text;
}

// Checks the text sent with the call, for the given path, so edits can be tried before
// docker_compose_save. A valid text gives null and an invalid one gives the error.
runtime::Task<ipc::CommandReply> docker_compose_validate(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  // The text can be a whole file and is not needed afterwards, so it is moved; the path is passed
  // from the local that stays in the frame.
  auto checking = docker::check_compose_text(*host, *path, std::move(*text));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(checked.error());
  co_return nullptr;
}

// Needs the project beside the path and the text, and the reply is whatever value the save yields.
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
  auto host = docker_host(app_state(call), *id);
  // The lookup result is not tested first: save_compose_file takes the expected itself, and a
  // lookup error shows up in the awaited result. The validate handler above returns that error
  // before its operation is called.
  auto saving = docker::save_compose_file(host, task_starter(call.app, *id), *path, *project,
                                          std::move(*text));
  auto task = co_await std::move(saving);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> docker_compose_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  // Project and verb are parsed separately, project first, so a call with both malformed reports
  // the project.
  auto project = args.record<docker::ComposeProjectInput>("project", [](const json::Document& v) {
    return docker::compose_project_input_from_json(v);
  });
  if (!project) co_return std::unexpected(project.error());
  auto verb = args.record<docker::ComposeVerb>("verb", [](const json::Document& v) {
    return docker::compose_verb_from_json(v);
  });
  if (!verb) co_return std::unexpected(verb.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  // The project is moved into the operation and must not be read after this statement.
  auto starting =
      docker::start_compose_action(*host, task_starter(call.app, *id), std::move(*project), *verb);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

}  // namespace quarn::app
