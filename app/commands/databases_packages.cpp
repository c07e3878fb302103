// An engine's packages: the update check, the install, update and removal tasks, and moving a
// leftover MySQL/MariaDB data directory aside.
#include "app/commands/databases.hpp"

#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/package_flows.hpp"

namespace quarn::app {

namespace db = databases;

// Takes no engine argument: the flow gets only the id, and its result is converted to Json as a
// whole.
runtime::Task<ipc::CommandReply> db_check_updates(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto checking = db::check_engine_updates(db_access(call.app.services), std::move(*id));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(ipc::Json(checked.error()));
  co_return ipc::Json(std::move(*checked));
}

// The action is decoded to a typed value, the flow turns it into a title, kind and script, and
// start_task_reply launches that script and supplies the reply. A failed plan starts nothing.
runtime::Task<ipc::CommandReply> db_package_task(ipc::Call& call) {
  const auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto action = args.record<db::DbPackageAction>(
      "action", [](const json::Document& v) { return db::decode_package_action(v); });
  if (!action) co_return std::unexpected(action.error());
  // Read for every action, so a call whose flag cannot be read is refused even when the action
  // removes nothing.
  auto delete_flag = args.boolean("deleteData");
  if (!delete_flag) co_return std::unexpected(delete_flag.error());
  auto planning = db::plan_package_task(db_access(call.app.services), *id, *engine, *action,
                                        *delete_flag);
  auto task = co_await std::move(planning);
  if (!task) co_return std::unexpected(ipc::Json(task.error()));
  // The id was left unmoved in the planning call because it is needed here. The task's fields can
  // be moved, since nothing reads them if the start fails, unlike in start_dump_task.
  auto start = start_task_reply(call.app, *id, std::move(task->title), std::move(task->kind),
                                std::move(task->script), true);
  co_return co_await std::move(start);
}

// Needs no engine argument. On success the reply carries the flow's result, so the caller can show
// what was moved.
runtime::Task<ipc::CommandReply> db_set_aside(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto moving = db::set_aside_leftover_data(db_access(call.app.services), std::move(*id));
  auto moved = co_await std::move(moving);
  if (!moved) co_return std::unexpected(ipc::Json(moved.error()));
  co_return ipc::Json(std::move(*moved));
}

}  // namespace quarn::app
