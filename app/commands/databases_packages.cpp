// An engine's packages: the update check over all detected engines, the install, update and
// removal tasks, and moving a leftover MySQL/MariaDB data directory aside.
#include "app/commands/databases.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/packages.hpp"
#include "core/modules/databases/service.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

namespace {

namespace db = databases;
using std::chrono::seconds;

struct PackageTarget {
  store::Server server;
  db::DbDetection detection;
};

// Kept alive by the caller: id.
runtime::Task<std::expected<PackageTarget, std::string>> package_target(AppServices& services,
                                                                         const std::string& id) {
  auto server = app_state_server_by_id(*services.app_state, id);
  if (!server) co_return std::unexpected(server.error());
  auto require = db::require_db_sudo(db_access(services), id);
  if (auto allowed = co_await std::move(require); !allowed) co_return std::unexpected(allowed.error());
  auto detect = db::detection_for_server(db_access(services), id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return PackageTarget{std::move(*server), std::move(*detection)};
}

}  // namespace

runtime::Task<ipc::CommandReply> db_check_updates(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppServices& services = call.app.services;
  auto find = package_target(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto refresh =
      db::run_db_root(db_access(services), target->server,
                  db::package_index_refresh_command(target->detection.host.package_manager),
                  std::nullopt, seconds(180));
  const ssh::ExecOutput output = co_await std::move(refresh);
  auto detect = db::detect_db_engines(db_access(services), *id);
  auto fresh = co_await std::move(detect);
  if (!fresh) co_return std::unexpected(fresh.error());
  if (output.exit_code != 0)
    co_return std::unexpected(ipc::Json(text::fill("Could not refresh the package index: {}",
                                                   db::tail_chars(ssh::exec_output_error_text(output), 300))));
  std::size_t updates = 0;
  for (const auto& [engine, record] : fresh->engines)
    if (record.update_version) ++updates;
  co_return ipc::Json(db::updates_available_text(updates));
}

runtime::Task<ipc::CommandReply> db_package_task(ipc::Call& call) {
  const auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto action = args.record<db::DbPackageAction>(
      "action", [](const json::Document& v) { return db::decode_package_action(v); });
  if (!action) co_return std::unexpected(action.error());
  auto delete_flag = args.boolean("deleteData");
  if (!delete_flag) co_return std::unexpected(delete_flag.error());
  const bool delete_data = *delete_flag;
  AppServices& services = call.app.services;
  auto find = package_target(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  const db::DbHostFacts& host = target->detection.host;
  const db::DbEngineRecord record = db::engine_record_in(target->detection, *engine);
  std::string script;
  switch (*action) {
    case db::DbPackageAction::update: script = db::engine_update_script(*engine, record, host); break;
    case db::DbPackageAction::uninstall: {
      // The sign-in to an engine being removed is forgotten even when the removal fails.
      std::lock_guard lock(services.databases.sign_ins_mutex);
      services.databases.db_sign_ins.erase(db::sign_in_key(*id, *engine));
      script = db::engine_removal_script(*engine, record, host, delete_data);
      break;
    }
    case db::DbPackageAction::install:
      if (auto blocker = db::engine_install_blocker(*engine, host)) co_return std::unexpected(ipc::Json(*blocker));
      script = db::engine_install_script(*engine, host, db::mongo_repository_settings());
      break;
  }
  auto start = start_task_reply(call.app, *id, db::package_task_title(*action, *engine, record),
                                std::string(db::package_task_kind(*action)), std::move(script), true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> db_set_aside(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppServices& services = call.app.services;
  auto find = package_target(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  const std::string path = target->detection.mysql_leftover;
  if (path.empty() || !db::is_safe_data_dir(path))
    co_return std::unexpected(ipc::Json("There is no leftover data directory to move."));
  auto run = db::run_db_root(db_access(services), target->server, db::set_aside_script(path), std::nullopt, seconds(60));
  const ssh::ExecOutput output = co_await std::move(run);
  auto detect = db::detect_db_engines(db_access(services), *id);
  (void)co_await std::move(detect);
  if (output.exit_code == 0) {
    std::string moved = db::read_marker_value(output.stdout_text, "QUARN_MOVED");
    if (!moved.empty()) co_return ipc::Json(moved);
  }
  co_return std::unexpected(
      ipc::Json(text::fill("Could not move {}: {}", path, ssh::exec_output_error_text(output))));
}

}  // namespace quarn::app
