#include "app/commands/backups.hpp"

#include <filesystem>
#include <system_error>

#include "app/commands/crontab_script.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/backups/listing.hpp"
#include "core/modules/backups/plan.hpp"
#include "core/modules/backups/scripts.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "platform/download_folder.hpp"

namespace quarn::app {

namespace {

using std::chrono::seconds;

std::expected<backups::Plan, std::string> plan_arg(ipc::Call& call) {
  return call.args().record<backups::Plan>("plan", [](const json::Document& v) {
    return backups::plan_from_json(v);
  });
}

bool says(const ssh::ExecOutput& output, std::string_view word) {
  return output.stdout_text.find(word) != std::string::npos;
}

}  // namespace

ipc::CommandReply backups_new_id(ipc::Call&) { return ipc::Json(backups::new_plan_id()); }

ipc::CommandReply backups_script(ipc::Call& call) {
  auto plan = plan_arg(call);
  if (!plan) return std::unexpected(plan.error());
  return ipc::Json(backups::build_backup_script(*plan));
}

runtime::Task<ipc::CommandReply> backups_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto connect = ssh::session_manager_get_or_connect(*state.sessions, *server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = ssh::ssh_probe_privilege(**session);
  const bool can_sudo = co_await std::move(probe) != ssh::SudoMode::unavailable;
  auto run = ssh::ssh_exec_collect(**session, std::string(backups::backup_listing_script()),
                                   std::nullopt, seconds(30), can_sudo);
  auto output = co_await std::move(run);
  auto listing = backups::parse_backup_listing(output.stdout_text);
  listing.can_sudo = can_sudo;
  if (!listing.complete) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return backups::backup_listing_to_json(listing);
}

runtime::Task<ipc::CommandReply> backups_save(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan = plan_arg(call);
  if (!plan) co_return std::unexpected(plan.error());
  if (auto broken = backups::validate_plan(*plan)) co_return std::unexpected(*broken);
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_crontab_script(state, std::move(*server), backups::build_install_script(*plan), seconds(30));
  auto output = co_await std::move(run);
  if (!says(output, "SAVED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> backups_run(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan = plan_arg(call);
  if (!plan) co_return std::unexpected(plan.error());
  if (auto broken = backups::validate_plan(*plan)) co_return std::unexpected(*broken);
  auto start = start_background_task(call.app, *id, "Backup: " + plan->name, "Backup",
                                     backups::build_run_command(plan->id), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> backups_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan = plan_arg(call);
  if (!plan) co_return std::unexpected(plan.error());
  auto remove_archives = call.args().boolean("removeArchives");
  if (!remove_archives) co_return std::unexpected(remove_archives.error());
  if (!backups::is_valid_item_id(plan->id)) co_return std::unexpected(std::string("Invalid plan."));
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_crontab_script(state, std::move(*server),
                                backups::build_removal_script(plan->id, *remove_archives),
                                seconds(30));
  auto output = co_await std::move(run);
  if (!says(output, "DELETED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> backups_download(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan_id = args.text("planId");
  if (!plan_id) co_return std::unexpected(plan_id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  const std::string prefix = backups::plan_folder(*plan_id) + "/";
  const std::string rest =
      path->starts_with(prefix) ? path->substr(prefix.size()) : std::string();
  if (!backups::is_valid_item_id(*plan_id) || !path->starts_with(prefix) || rest.empty() ||
      rest.find('/') != std::string::npos || rest == "." || rest == "..")
    co_return std::unexpected(std::string("That is not an archive of this plan."));
  if (!files::is_safe_local_name(rest))
    co_return std::unexpected("\u201C" + rest + "\u201D isn't a file name that can be saved.");
  const auto downloads = platform::user_download_folder();
  if (!downloads) co_return std::unexpected(std::string("unknown path"));

  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto connect = ssh::session_manager_get_or_connect(*state.sessions, *server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));

  const std::string temporary = "/tmp/quarn-dl-" + backups::new_plan_id() + "-" + rest;
  auto copy = ssh::ssh_exec_collect(
      **session, backups::build_download_copy_script(*path, temporary, server->username),
      std::nullopt, seconds(600), true);
  auto copied = co_await std::move(copy);
  if (!says(copied, "OK")) co_return std::unexpected(ssh::exec_output_error_text(copied));

  auto transfer = files::sftp_download_file(**session, temporary, *downloads,
                                            std::make_shared<files::TransferHandle>());
  auto downloaded = co_await std::move(transfer);
  auto clean = ssh::ssh_exec_collect(**session, backups::build_download_cleanup_script(temporary),
                                     std::nullopt, seconds(20), true);
  co_await std::move(clean);
  if (!downloaded) co_return std::unexpected(downloaded.error());

  const std::filesystem::path target = *downloads / rest;
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  std::error_code failed;
  std::filesystem::rename(*downloaded, target, failed);
  if (failed) co_return std::unexpected(failed.message());
  co_return ipc::Json(target.string());
}

}  // namespace quarn::app
