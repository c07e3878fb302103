/*
 * Manages deployments on a server: new ids, presets, and loading, saving, running and deleting
 * apps. Loading, saving and deleting find the server in the application state and work over its
 * shared sessions under one edit lock. Running an app and installing git start a background task
 * instead and answer with that task. App records from the front end are checked before the server
 * is touched.
 */
#include "app/commands/deploy.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/deploy/app.hpp"
#include "core/modules/deploy/flows.hpp"
#include "core/modules/deploy/listing.hpp"
#include "core/modules/deploy/scripts.hpp"

namespace quarn::app {

namespace {

std::expected<deploy::App, std::string> app_arg(ipc::Call& call) {
  return call.args().record<deploy::App>("app", [](const json::Document& v) {
    return deploy::app_from_json(v);
  });
}

}  // namespace

ipc::CommandReply deploy_new_id(ipc::Call&) { return ipc::Json(deploy::new_deploy_app_id()); }

// Each preset becomes an array of two strings, name first and commands second, in the order of the
// source list.
ipc::CommandReply deploy_presets(ipc::Call&) {
  ipc::Json out = ipc::Json::array();
  for (const auto& [name, commands] : deploy::deploy_presets())
    out.push_back(ipc::Json::array({std::string(name), std::string(commands)}));
  return out;
}

runtime::Task<ipc::CommandReply> deploy_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppState& state = app_state(call);
  // An unknown server id ends the command here, before a session is used.
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  // The lock belongs to the cron state and is the same object in the save and delete calls; giving
  // one of them another lock would end their mutual exclusion.
  auto loading = deploy::load_deployments(*state.sessions, state.cron.edit_lock, std::move(*server));
  auto listing = co_await std::move(loading);
  if (!listing) co_return std::unexpected(listing.error());
  co_return std::move(*listing);
}

runtime::Task<ipc::CommandReply> deploy_save(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto app = app_arg(call);
  if (!app) co_return std::unexpected(app.error());
  // A value here is the reason why the app is refused. The check has to stand before the save
  // below, which moves the app away.
  if (auto broken = deploy::validate_deploy_app(*app)) co_return std::unexpected(*broken);
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto saving = deploy::save_deploy_app(*state.sessions, state.cron.edit_lock, std::move(*server),
                                        std::move(*app));
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(saved.error());
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> deploy_run(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto app = app_arg(call);
  if (!app) co_return std::unexpected(app.error());
  if (auto broken = deploy::validate_deploy_app(*app)) co_return std::unexpected(*broken);
  // Only the id goes into the command and the name into the title. The other fields are validated
  // but not passed on, so edits that were not saved have no effect on the run.
  auto start = start_background_task(call.app, *id, "Deploy " + app->name, "Deploy",
                                     deploy::build_deploy_run_command(app->id), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  // Answers with the task, not with the outcome of the deployment.
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> deploy_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto app = app_arg(call);
  if (!app) co_return std::unexpected(app.error());
  // Only the id is checked, not the whole app as in saving, so an app whose other fields are no
  // longer valid can still be deleted.
  if (!deploy::is_valid_app_id(app->id))
    co_return std::unexpected(std::string("Invalid app."));
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto removing = deploy::delete_deploy_app(*state.sessions, state.cron.edit_lock,
                                            std::move(*server), app->id);
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(removed.error());
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> deploy_install_git(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // Takes the same way as deploy_run, but with a fixed command and no app record.
  auto start = start_background_task(call.app, *id, "Install git", "Deploy",
                                     std::string(deploy::deploy_git_install_command()), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

}  // namespace quarn::app
