// An engine's configuration files: read for the editor, saved with a backup copy beside them, and
// a backup copy put back.
#include "app/commands/databases.hpp"

#include "app/state/services.hpp"
#include "core/modules/databases/config_flows.hpp"

namespace quarn::app {

namespace {

namespace db = databases;

// Holds its own copies of the arguments the three config commands share, so each command can move
// the strings into its flow.
struct ConfigArgs {
  std::string id;
  db::DbServerEngine engine;
  std::string path;
};

// Stops at the first argument that cannot be read, in the order id, engine, path, and returns that
// error as plain text. The key of the path is a parameter; the three callers all pass "path".
std::expected<ConfigArgs, std::string> config_args(ipc::Call& call, std::string_view path_key) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) return std::unexpected(engine.error());
  auto path = call.args().text(path_key);
  if (!path) return std::unexpected(path.error());
  return ConfigArgs{*id, *engine, *path};
}

}  // namespace

// Errors come in two shapes: argument errors are passed on as they are, while the flow's error
// text is wrapped in Json explicitly.
runtime::Task<ipc::CommandReply> db_config_read(ipc::Call& call) {
  auto args = config_args(call, "path");
  if (!args) co_return std::unexpected(args.error());
  auto reading = db::read_engine_config(db_access(call.app.services), std::move(args->id),
                                        args->engine, std::move(args->path));
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(ipc::Json(text.error()));
  co_return ipc::Json(std::move(*text));
}

// The new text is read before the flow is built, so a call without a readable text leaves the
// configuration file untouched.
runtime::Task<ipc::CommandReply> db_config_save(ipc::Call& call) {
  auto args = config_args(call, "path");
  if (!args) co_return std::unexpected(args.error());
  auto text = call.args().text("text");
  if (!text) co_return std::unexpected(text.error());
  auto saving = db::save_engine_config(db_access(call.app.services), std::move(args->id),
                                       args->engine, std::move(args->path), std::move(*text));
  auto backup = co_await std::move(saving);
  if (!backup) co_return std::unexpected(ipc::Json(backup.error()));
  // The reply carries the value the flow returned for its backup, so the caller learns about the
  // copy made by this save.
  co_return ipc::Json(std::move(*backup));
}

// Path and backup are both strings: first the configuration file, then the copy to put back.
// Success has nothing to report and answers null.
runtime::Task<ipc::CommandReply> db_config_restore(ipc::Call& call) {
  auto args = config_args(call, "path");
  if (!args) co_return std::unexpected(args.error());
  auto backup = call.args().text("backup");
  if (!backup) co_return std::unexpected(backup.error());
  auto restoring = db::restore_engine_config(db_access(call.app.services), std::move(args->id),
                                             args->engine, std::move(args->path),
                                             std::move(*backup));
  auto restored = co_await std::move(restoring);
  if (!restored) co_return std::unexpected(ipc::Json(restored.error()));
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
