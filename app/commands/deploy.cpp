#include "app/commands/deploy.hpp"

#include "app/commands/crontab_script.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/deploy/app.hpp"
#include "core/modules/deploy/listing.hpp"
#include "core/modules/deploy/scripts.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

namespace {

using std::chrono::seconds;

std::expected<deploy::App, std::string> app_arg(ipc::Call& call) {
  return call.args().record<deploy::App>("app", [](const json::Document& v) {
    return deploy::app_from_json(v);
  });
}

bool says(const ssh::ExecOutput& output, std::string_view word) {
  return output.stdout_text.find(word) != std::string::npos;
}

// Kept alive by the caller: session.
runtime::Task<std::expected<deploy::DeployListing, std::string>> read_listing(ssh::Session& session,
                                                                             bool can_sudo) {
  auto run = ssh::ssh_exec_collect(session, std::string(deploy::deploy_listing_script()),
                                   std::nullopt, seconds(30), can_sudo);
  auto output = co_await std::move(run);
  auto listing = deploy::parse_deploy_listing(output.stdout_text);
  if (!listing.complete) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return listing;
}

}  // namespace

ipc::CommandReply deploy_new_id(ipc::Call&) { return ipc::Json(deploy::new_deploy_app_id()); }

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
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto connect = ssh::session_manager_get_or_connect(*state.sessions, *server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = ssh::ssh_probe_privilege(**session);
  const bool can_sudo = co_await std::move(probe) != ssh::SudoMode::unavailable;
  auto first = read_listing(**session, can_sudo);
  auto listing = co_await std::move(first);
  if (!listing) co_return std::unexpected(listing.error());

  // Runners of an older format are rewritten from their records, so that every desktop runs
  // the same scripts; one that fails is left for the next load.
  std::vector<std::string> upgraded;
  if (can_sudo) {
    for (const auto& app : listing->apps) {
      if (!listing->outdated.contains(app.id) || deploy::validate_deploy_app(app)) continue;
      auto save = run_crontab_script_on(state, **session, deploy::build_deploy_save_script(app),
                                        seconds(40));
      auto output = co_await std::move(save);
      if (says(output, "SAVED")) upgraded.push_back(app.name);
    }
  }
  if (!upgraded.empty()) {
    auto again = read_listing(**session, can_sudo);
    auto reread = co_await std::move(again);
    if (!reread) co_return std::unexpected(reread.error());
    listing = std::move(reread);
  }
  co_return deploy::deployments_to_json(*listing, can_sudo, upgraded);
}

runtime::Task<ipc::CommandReply> deploy_save(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto app = app_arg(call);
  if (!app) co_return std::unexpected(app.error());
  if (auto broken = deploy::validate_deploy_app(*app)) co_return std::unexpected(*broken);
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_crontab_script(state, std::move(*server), deploy::build_deploy_save_script(*app),
                                seconds(40));
  auto output = co_await std::move(run);
  if (!says(output, "SAVED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> deploy_run(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto app = app_arg(call);
  if (!app) co_return std::unexpected(app.error());
  if (auto broken = deploy::validate_deploy_app(*app)) co_return std::unexpected(*broken);
  auto start = start_background_task(call.app, *id, "Deploy " + app->name, "Deploy",
                                     deploy::build_deploy_run_command(app->id), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> deploy_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto app = app_arg(call);
  if (!app) co_return std::unexpected(app.error());
  if (!deploy::is_valid_app_id(app->id))
    co_return std::unexpected(std::string("Invalid app."));
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_crontab_script(state, std::move(*server),
                                deploy::build_deploy_delete_script(app->id), seconds(30));
  auto output = co_await std::move(run);
  if (!says(output, "DELETED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> deploy_install_git(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto start = start_background_task(call.app, *id, "Install git", "Deploy",
                                     std::string(deploy::deploy_git_install_command()), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

}  // namespace quarn::app
