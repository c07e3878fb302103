// An engine's configuration files: read for the editor, saved with a backup copy beside them, and
// a backup copy put back. Only files the detection reported for the engine are touched.
#include "app/commands/databases.hpp"

#include <algorithm>

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/databases/config_files.hpp"
#include "core/modules/databases/service.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

namespace {

namespace db = databases;
using std::chrono::seconds;

// Kept alive by the caller: id, path.
runtime::Task<std::expected<void, std::string>> ensure_engine_config_file(AppServices& services,
                                                                          const std::string& id,
                                                                          db::DbServerEngine engine,
                                                                          const std::string& path) {
  auto find = engine_record_for(services, id, engine);
  auto record = co_await std::move(find);
  if (!record) co_return std::unexpected(record.error());
  const auto& files = record->config_files;
  if (std::find(files.begin(), files.end(), path) == files.end())
    co_return std::unexpected("That file is not one of this engine's config files.");
  co_return std::expected<void, std::string>{};
}

// Kept alive by the caller: server.
runtime::Task<ssh::ExecOutput> run(AppServices& services, const store::Server& server, std::string command,
                                   std::optional<std::string> input, bool privileged) {
  auto exec = ssh::session_manager_run(*services.app_state->sessions, server, std::move(command), std::move(input),
                                       seconds(30), privileged);
  co_return co_await std::move(exec);
}

struct ConfigArgs {
  std::string id;
  db::DbServerEngine engine;
  std::string path;
};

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

runtime::Task<ipc::CommandReply> db_config_read(ipc::Call& call) {
  auto args = config_args(call, "path");
  if (!args) co_return std::unexpected(args.error());
  AppServices& services = call.app.services;
  auto server = app_state_server_by_id(*services.app_state, args->id);
  if (!server) co_return std::unexpected(server.error());
  auto ensure = ensure_engine_config_file(services, args->id, args->engine, args->path);
  if (auto known = co_await std::move(ensure); !known) co_return std::unexpected(known.error());
  auto probe = login_can_sudo(*services.app_state, args->id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto read = run(services, *server, db::config_read_command(args->path), std::nullopt, *can_sudo);
  const ssh::ExecOutput output = co_await std::move(read);
  if (output.exit_code != 0) co_return std::unexpected(ipc::Json(ssh::exec_output_error_text(output)));
  if (output.stdout_text.size() > db::config_read_limit)
    co_return std::unexpected(ipc::Json("The file is too large to edit here."));
  co_return ipc::Json(output.stdout_text);
}

runtime::Task<ipc::CommandReply> db_config_save(ipc::Call& call) {
  auto args = config_args(call, "path");
  if (!args) co_return std::unexpected(args.error());
  auto text = call.args().text("text");
  if (!text) co_return std::unexpected(text.error());
  AppServices& services = call.app.services;
  auto server = app_state_server_by_id(*services.app_state, args->id);
  if (!server) co_return std::unexpected(server.error());
  auto require = require_db_sudo(services, args->id);
  if (auto allowed = co_await std::move(require); !allowed) co_return std::unexpected(allowed.error());
  auto ensure = ensure_engine_config_file(services, args->id, args->engine, args->path);
  if (auto known = co_await std::move(ensure); !known) co_return std::unexpected(known.error());
  auto copy = run(services, *server, db::config_backup_command(args->path), std::nullopt, true);
  const ssh::ExecOutput backup_run = co_await std::move(copy);
  const std::string backup = db::read_marker_value(backup_run.stdout_text, "QUARN_BAK");
  if (backup_run.exit_code != 0 || !db::is_config_backup_path(backup))
    co_return std::unexpected(ipc::Json(text::fill("Could not back up the file, so nothing was changed: {}",
                                                   ssh::exec_output_error_text(backup_run))));
  const std::size_t size = text->size();
  auto write = run(services, *server, db::config_save_command(args->path, backup, size), std::move(*text), true);
  const ssh::ExecOutput written = co_await std::move(write);
  if (written.exit_code != 0)
    co_return std::unexpected(ipc::Json(text::fill("Could not write the file: {}. The previous version is in {}.",
                                                   ssh::exec_output_error_text(written), backup)));
  co_return ipc::Json(backup);
}

runtime::Task<ipc::CommandReply> db_config_restore(ipc::Call& call) {
  auto args = config_args(call, "path");
  if (!args) co_return std::unexpected(args.error());
  auto backup = call.args().text("backup");
  if (!backup) co_return std::unexpected(backup.error());
  if (!db::is_backup_of(*backup, args->path)) co_return std::unexpected(ipc::Json("No backup to restore."));
  AppServices& services = call.app.services;
  auto server = app_state_server_by_id(*services.app_state, args->id);
  if (!server) co_return std::unexpected(server.error());
  auto ensure = ensure_engine_config_file(services, args->id, args->engine, args->path);
  if (auto known = co_await std::move(ensure); !known) co_return std::unexpected(known.error());
  auto restore = run(services, *server, db::restore_file_command(*backup, args->path), std::nullopt, true);
  const ssh::ExecOutput output = co_await std::move(restore);
  if (output.exit_code != 0) co_return std::unexpected(ipc::Json(ssh::exec_output_error_text(output)));
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
