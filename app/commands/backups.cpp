/*
 * Manages backup plans on a server: making ids and scripts, loading, saving, running and deleting
 * plans, and downloading an archive. The commands check their arguments first and look up the
 * server by id afterwards, then hand a copy of it to a flow that works over the session pool. The
 * first failure is returned as the reply's error.
 */
#include "app/commands/backups.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/backups/flows.hpp"
#include "core/modules/backups/plan.hpp"
#include "core/modules/backups/scripts.hpp"
#include "platform/download_folder.hpp"

namespace quarn::app {

namespace {

// Shared by the commands that take a whole plan. It only reads the JSON; checking the plan's
// content is left to the caller.
std::expected<backups::Plan, std::string> plan_arg(ipc::Call& call) {
  return call.args().record<backups::Plan>("plan", [](const json::Document& v) {
    return backups::plan_from_json(v);
  });
}

}  // namespace

ipc::CommandReply backups_new_id(ipc::Call&) { return ipc::Json(backups::new_plan_id()); }

// Only builds the text from the plan given; no server is looked up and nothing is saved.
ipc::CommandReply backups_script(ipc::Call& call) {
  auto plan = plan_arg(call);
  if (!plan) return std::unexpected(plan.error());
  return ipc::Json(backups::build_backup_script(*plan));
}

runtime::Task<ipc::CommandReply> backups_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto loading = backups::load_backups(session_pool(call), std::move(*server));
  auto listing = co_await std::move(loading);
  if (!listing) co_return std::unexpected(listing.error());
  co_return std::move(*listing);
}

runtime::Task<ipc::CommandReply> backups_save(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan = plan_arg(call);
  if (!plan) co_return std::unexpected(plan.error());
  // validate_plan works the other way round from the calls around it: a value is the complaint,
  // and no value means the plan can be used. Checking here refuses a broken plan before the server
  // is looked up.
  if (auto broken = backups::validate_plan(*plan)) co_return std::unexpected(*broken);
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  // The edit lock is the one backups_delete passes too, so both flows share a single lock for
  // their changes. Server and plan are moved out and must not be read afterwards.
  auto saving = backups::save_plan(*state.sessions, state.cron.edit_lock, std::move(*server),
                                   std::move(*plan));
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(saved.error());
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> backups_run(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan = plan_arg(call);
  if (!plan) co_return std::unexpected(plan.error());
  if (auto broken = backups::validate_plan(*plan)) co_return std::unexpected(*broken);
  // The command is built from the plan's id alone; the name serves the title, so a plan called
  // Nightly shows as "Backup: Nightly". The other edits in the given plan do not reach the
  // command.
  auto start = start_task_reply(call.app, *id, "Backup: " + plan->name, "Backup",
                                backups::build_run_command(plan->id), true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> backups_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto plan = plan_arg(call);
  if (!plan) co_return std::unexpected(plan.error());
  auto remove_archives = call.args().boolean("removeArchives");
  if (!remove_archives) co_return std::unexpected(remove_archives.error());
  // Only the id is checked, not the whole plan, because the id is all that goes on to delete_plan.
  // A plan that would fail validate_plan can therefore still be deleted.
  if (!backups::is_valid_item_id(plan->id)) co_return std::unexpected(std::string("Invalid plan."));
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  // The page's choice about the archives is passed on as given; it is a required argument, so
  // leaving it out ends the command before this point.
  auto removing = backups::delete_plan(*state.sessions, state.cron.edit_lock, std::move(*server),
                                       plan->id, *remove_archives);
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(removed.error());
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
  // Must come before the path is moved into the download below. A plan id and path that yield no
  // file name end the command before the server is looked up.
  auto name = backups::archive_file_name(*plan_id, *path);
  if (!name) co_return std::unexpected(name.error());
  // Settled before the download starts, so that no transfer begins without a folder to put the
  // file in.
  const auto downloads = platform::user_download_folder();
  if (!downloads) co_return std::unexpected(std::string("unknown path"));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto download = backups::download_archive(session_pool(call), std::move(*server),
                                            std::move(*path), std::move(*name), *downloads);
  auto saved = co_await std::move(download);
  if (!saved) co_return std::unexpected(saved.error());
  // The reply is the value the download flow returned, passed on as JSON.
  co_return ipc::Json(std::move(*saved));
}

}  // namespace quarn::app
