// Dumps of one database in the engine's root-only folder on the server: taking and restoring them
// as background tasks, listing and deleting them.
#include "app/commands/databases.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/databases/dumps.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::app {

namespace {

namespace db = databases;
using std::chrono::seconds;
using db::DbServerEngine;

struct DumpTarget {
  store::Server server;
  db::DbEngineRecord record;
  std::optional<db::DumpCredentials> credentials;
};

// The server, the engine's record and, with a sign-in, the credentials file written for it.
// Kept alive by the caller: id.
runtime::Task<std::expected<DumpTarget, std::string>> dump_target(AppServices& services, const std::string& id,
                                                                   DbServerEngine engine) {
  auto server = app_state_server_by_id(*services.app_state, id);
  if (!server) co_return std::unexpected(server.error());
  auto require = require_db_sudo(services, id);
  if (auto allowed = co_await std::move(require); !allowed) co_return std::unexpected(allowed.error());
  auto find = engine_record_for(services, id, engine);
  auto record = co_await std::move(find);
  if (!record) co_return std::unexpected(record.error());
  auto sign_in = signed_in_credentials(services, id, engine);
  auto write = write_admin_credentials_file(services, *server, engine, sign_in);
  auto file = co_await std::move(write);
  if (!file) co_return std::unexpected(file.error());
  std::optional<db::DumpCredentials> credentials;
  if (*file) credentials = db::DumpCredentials{**file, sign_in->user};
  co_return DumpTarget{std::move(*server), std::move(*record), std::move(credentials)};
}

// Starts the task; when it cannot start, the credentials file it would have removed goes now.
// Kept alive by the caller: call, id, target.
runtime::Task<ipc::CommandReply> start_dump_task(ipc::Call& call, const std::string& id, const DumpTarget& target,
                                                 std::string title, std::string script) {
  auto start = start_background_task(call.app, id, std::move(title), "Database", std::move(script), true);
  auto task = co_await std::move(start);
  if (task) co_return ipc::Json(*task);
  if (target.credentials) {
    auto remove = ssh::session_manager_run(*call.app.services.app_state->sessions, target.server,
                                           "rm -f -- " + text::shell_single_quote(target.credentials->file),
                                           std::nullopt, seconds(20), true);
    (void)co_await std::move(remove);
  }
  co_return std::unexpected(ipc::Json(task.error()));
}

}  // namespace

runtime::Task<ipc::CommandReply> db_backup(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto database = call.args().text("database");
  if (!database) co_return std::unexpected(database.error());
  AppServices& services = call.app.services;
  auto find = dump_target(services, *id, *engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  std::string script = db::dump_script(*engine, target->record, *database, target->credentials);
  auto start = start_dump_task(call, *id, *target, text::fill("Back up {} ({})", *database, db::engine_label(*engine)),
                               std::move(script));
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> db_backups(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  AppServices& services = call.app.services;
  auto server = app_state_server_by_id(*services.app_state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto probe = login_can_sudo(*services.app_state, *id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  if (!*can_sudo)
    co_return std::unexpected(ipc::Json(std::string(db::admin_message) +
                                        " Backups are stored in a root-only folder."));
  auto run = ssh::session_manager_run(*services.app_state->sessions, *server, db::backup_listing_script(*engine),
                                      std::nullopt, seconds(30), true);
  const ssh::ExecOutput output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ipc::Json(ssh::exec_output_error_text(output)));
  auto files = db::parse_backup_listing(output.stdout_text);
  db::sort_backups_newest_first(files);
  co_return db::backup_files_to_json(files);
}

runtime::Task<ipc::CommandReply> db_restore(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto file = call.args().text("file");
  if (!file) co_return std::unexpected(file.error());
  auto database = call.args().text("database");
  if (!database) co_return std::unexpected(database.error());
  if (!db::is_backup_file_name(*file)) co_return std::unexpected(ipc::Json("That is not a backup file."));
  AppServices& services = call.app.services;
  auto find = dump_target(services, *id, *engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  std::string script = db::restore_script(*engine, target->record, *file, *database, target->credentials);
  std::string title = *engine == DbServerEngine::mongo ? text::fill("Restore {}", *file)
                                                       : text::fill("Restore {} into {}", *file, *database);
  auto start = start_dump_task(call, *id, *target, std::move(title), std::move(script));
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> db_delete_backup(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto file = call.args().text("file");
  if (!file) co_return std::unexpected(file.error());
  if (!db::is_backup_file_name(*file)) co_return std::unexpected(ipc::Json("That is not a backup file."));
  AppServices& services = call.app.services;
  auto server = app_state_server_by_id(*services.app_state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = ssh::session_manager_run(*services.app_state->sessions, *server,
                                      db::delete_backup_command(*engine, *file), std::nullopt, seconds(30), true);
  const ssh::ExecOutput output = co_await std::move(run);
  if (output.exit_code != 0)
    co_return std::unexpected(
        ipc::Json(text::fill("Could not delete {}: {}", *file, ssh::exec_output_error_text(output))));
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
