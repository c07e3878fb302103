/*
 * Connects the page to the background-task registry in the app's services. Starting a task is a
 * coroutine that answers with the new task's id as soon as the start has succeeded; the other
 * commands work on the registry directly and answer at once. Cancelling also hands over the app's
 * task reporting.
 */
#include "app/commands/tasks.hpp"

#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> task_run(ipc::Call& call) {
  // Arguments are read one by one, and the first missing or malformed one ends the call, so no
  // task starts from a partial request.
  auto args = call.args();
  auto server_id = args.text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto title = args.text("title");
  if (!title) co_return std::unexpected(title.error());
  auto kind = args.text("kind");
  if (!kind) co_return std::unexpected(kind.error());
  auto command = args.text("command");
  if (!command) co_return std::unexpected(command.error());
  auto sudo = args.boolean("sudo");
  if (!sudo) co_return std::unexpected(sudo.error());
  auto id = co_await start_background_task(call.app, std::move(*server_id), std::move(*title),
                                           std::move(*kind), std::move(*command), *sudo);
  if (!id) co_return std::unexpected(id.error());
  co_return *id;
}

ipc::CommandReply tasks_list(ipc::Call& call) {
  ipc::Json list = ipc::Json::array();
  for (const auto& task : tasks::list_tasks(*call.app.services.tasks))
    list.push_back(tasks::task_to_json(task));
  return list;
}

ipc::CommandReply task_cancel(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  tasks::cancel_task(*call.app.services.tasks, *id, task_reporting(call.app));
  return nullptr;
}

ipc::CommandReply tasks_clear(ipc::Call& call) {
  tasks::clear_tasks(*call.app.services.tasks);
  return nullptr;
}

}  // namespace quarn::app
