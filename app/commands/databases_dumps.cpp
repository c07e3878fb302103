// Dumps of one database: taking and restoring them as background tasks, listing and deleting
// them.
#include "app/commands/databases.hpp"

#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/databases/dump_flows.hpp"

namespace quarn::app {

namespace {

namespace db = databases;

// Starts the task; when it cannot start, the credentials file it would have removed goes now.
// Kept alive by the caller: call, id.
runtime::Task<ipc::CommandReply> start_dump_task(ipc::Call& call, const std::string& id,
                                                 db::DumpTask task) {
  // Title and script are passed without being moved, because the whole task is still needed below
  // if the start fails.
  auto start = start_background_task(call.app, id, task.title, "Database", task.script, true);
  auto started = co_await std::move(start);
  if (started) co_return ipc::Json(*started);
  // Reached only when the start failed. The discard is awaited before replying, so the cleanup has
  // run by the time the caller sees the error, and its own outcome is not looked at: the reply
  // reports why the task did not start.
  auto discard = db::discard_dump_task(db_access(call.app.services), std::move(task));
  co_await std::move(discard);
  co_return std::unexpected(ipc::Json(started.error()));
}

}  // namespace

// Works in two steps: the flow plans a task with its script, then start_dump_task launches it. The
// reply therefore tells that the task started, not that the dump is complete.
runtime::Task<ipc::CommandReply> db_backup(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto database = call.args().text("database");
  if (!database) co_return std::unexpected(database.error());
  // The id is passed without a move because start_dump_task needs it again below; moving it here
  // would start the task under an emptied id.
  auto planning = db::plan_backup(db_access(call.app.services), *id, *engine, std::move(*database));
  auto task = co_await std::move(planning);
  if (!task) co_return std::unexpected(task.error());
  // start_dump_task keeps references to call and id. Both stay valid because this coroutine
  // remains suspended, with id in its frame, until the await ends.
  auto start = start_dump_task(call, *id, std::move(*task));
  co_return co_await std::move(start);
}

// Only one flow uses the id, so it can be moved here, unlike in db_backup and db_restore.
runtime::Task<ipc::CommandReply> db_backups(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto listing = db::list_backups(db_access(call.app.services), std::move(*id), *engine);
  auto files = co_await std::move(listing);
  if (!files) co_return std::unexpected(ipc::Json(files.error()));
  // The listing is returned without a Json wrapper, so its type has to convert to the reply by
  // itself.
  co_return std::move(*files);
}

// Plans first and starts second, like db_backup, so a plan that fails starts no task. The reply
// again comes at the start of the task and does not wait for the restore to end.
runtime::Task<ipc::CommandReply> db_restore(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto file = call.args().text("file");
  if (!file) co_return std::unexpected(file.error());
  auto database = call.args().text("database");
  if (!database) co_return std::unexpected(database.error());
  // The dump file comes before the database it is restored into; both are strings, so a swap would
  // compile.
  auto planning = db::plan_restore(db_access(call.app.services), *id, *engine, std::move(*file),
                                   std::move(*database));
  auto task = co_await std::move(planning);
  if (!task) co_return std::unexpected(ipc::Json(task.error()));
  auto start = start_dump_task(call, *id, std::move(*task));
  co_return co_await std::move(start);
}

// Runs directly and not as a background task: the reply waits for the deletion, and null means the
// flow reported success.
runtime::Task<ipc::CommandReply> db_delete_backup(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto file = call.args().text("file");
  if (!file) co_return std::unexpected(file.error());
  auto deleting = db::delete_backup(db_access(call.app.services), std::move(*id), *engine,
                                    std::move(*file));
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(ipc::Json(deleted.error()));
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
