/*
 * Runs the server side of package work: each flow first resolves the server and its last detection
 * through root_target and stops with that error if there is none. The update check and the move
 * run a command as root and then detect the engines again, while planning only builds a script and
 * hands it back for a task to run. Script text comes from the packages module, and the sign-ins in
 * the access state are the shared data changed here, under their mutex.
 */
#include "core/modules/databases/package_flows.hpp"

#include "core/modules/databases/service.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::databases {

using std::chrono::seconds;

// Detection runs even when the index refresh failed, and its own error is reported ahead of the
// refresh error. The count is given only when both succeeded.
runtime::Task<std::expected<std::string, std::string>> check_engine_updates(DbAccess access,
                                                                            std::string id) {
  auto find = root_target(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto refresh = run_db_root(access, target->server,
                             package_index_refresh_command(target->detection.host.package_manager),
                             std::nullopt, seconds(180));
  const ssh::ExecOutput output = co_await std::move(refresh);
  auto detect = detect_db_engines(access, id);
  auto fresh = co_await std::move(detect);
  if (!fresh) co_return std::unexpected(fresh.error());
  if (output.exit_code != 0)
    co_return std::unexpected(text::fill("Could not refresh the package index: {}",
                                         tail_chars(ssh::exec_output_error_text(output), 300)));
  // Counts engines and not packages: an engine with several outdated packages adds one.
  std::size_t updates = 0;
  for (const auto& [engine, record] : fresh->engines)
    if (record.update_version) ++updates;
  co_return updates_available_text(updates);
}

runtime::Task<std::expected<PackageTask, std::string>> plan_package_task(DbAccess access,
                                                                         std::string id,
                                                                         DbServerEngine engine,
                                                                         DbPackageAction action,
                                                                         bool delete_data) {
  auto find = root_target(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  const DbHostFacts& host = target->detection.host;
  const DbEngineRecord record = engine_record_in(target->detection, engine);
  std::string script;
  switch (action) {
    case DbPackageAction::update: script = engine_update_script(engine, record, host); break;
    case DbPackageAction::uninstall: {
      // The lock lasts to the end of this case, and nothing is awaited while it is held.
      std::lock_guard lock(access.state.sign_ins_mutex);
      access.state.db_sign_ins.erase(sign_in_key(id, engine));
      script = engine_removal_script(engine, record, host, delete_data);
      break;
    }
    case DbPackageAction::install:
      // The blocker is asked before any script is built, so an unsupported host gets a reason
      // instead of a task that would fail.
      if (auto blocker = engine_install_blocker(engine, host)) co_return std::unexpected(*blocker);
      script = engine_install_script(engine, host, mongo_repository_settings());
      break;
  }
  co_return PackageTask{package_task_title(action, engine, record),
                        std::string(package_task_kind(action)), std::move(script)};
}

runtime::Task<std::expected<std::string, std::string>> set_aside_leftover_data(DbAccess access,
                                                                               std::string id) {
  auto find = root_target(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  const std::string path = target->detection.mysql_leftover;
  // The path goes into a command run as root, so it must pass the same path test that guards
  // deletion in the removal script.
  if (path.empty() || !is_safe_data_dir(path))
    co_return std::unexpected(std::string("There is no leftover data directory to move."));
  auto run = run_db_root(access, target->server, set_aside_script(path), std::nullopt,
                         seconds(60));
  const ssh::ExecOutput output = co_await std::move(run);
  // Detection follows a failed move as well. Its result is dropped, because only the move decides
  // the answer.
  auto detect = detect_db_engines(access, id);
  (void)co_await std::move(detect);
  if (output.exit_code == 0) {
    // Exit code 0 alone is not enough: without a QUARN_MOVED value there is no new path to return,
    // so the flow reports failure.
    std::string moved = read_marker_value(output.stdout_text, "QUARN_MOVED");
    if (!moved.empty()) co_return moved;
  }
  co_return std::unexpected(
      text::fill("Could not move {}: {}", path, ssh::exec_output_error_text(output)));
}

}  // namespace quarn::databases
