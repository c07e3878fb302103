/*
 * Runs the deploy scripts on a server over SSH and turns their output into a result or an error
 * text. Saving and deleting count as done only when the script printed its closing word. Loading
 * connects, probes for sudo, reads the listing, rewrites outdated runners and then reads the
 * listing again if that changed anything. Scripts that change the server run with the crontab lock
 * passed along; the listing only reads and goes without it.
 */
#include "core/modules/deploy/flows.hpp"

#include "core/modules/cron/host_access.hpp"
#include "core/modules/deploy/listing.hpp"
#include "core/modules/deploy/scripts.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::deploy {

namespace {

using std::chrono::seconds;

// The scripts print their word as the last step, after the steps or checks that could end them
// early, so finding it in the output stands for success.
bool says(const ssh::ExecOutput& output, std::string_view word) {
  return output.stdout_text.find(word) != std::string::npos;
}

// Kept alive by the caller: session.
runtime::Task<std::expected<DeployListing, std::string>> read_listing(ssh::Session& session,
                                                                     bool can_sudo) {
  auto run = ssh::ssh_exec_collect(session, std::string(deploy_listing_script()), std::nullopt,
                                   seconds(30), can_sudo);
  auto output = co_await std::move(run);
  auto listing = parse_deploy_listing(output.stdout_text);
  // Without the end line the output may be cut off, and apps missing from it would look deleted.
  if (!listing.complete) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return listing;
}

}  // namespace

runtime::Task<std::expected<json::Document, std::string>> load_deployments(
    ssh::SessionManager& sessions, ssh::AsyncMutex& crontab_lock, store::Server server) {
  auto connect = ssh::session_manager_get_or_connect(sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = ssh::ssh_probe_privilege(**session);
  // Without sudo the listing is still read, but no runner is rewritten and the answer carries
  // canSudo as false.
  const bool can_sudo = co_await std::move(probe) != ssh::SudoMode::unavailable;
  auto first = read_listing(**session, can_sudo);
  auto listing = co_await std::move(first);
  if (!listing) co_return std::unexpected(listing.error());

  // Runners of an older format are rewritten from their records, so that every desktop runs
  // the same scripts; one that fails is left for the next load.
  std::vector<std::string> upgraded;
  if (can_sudo) {
    for (const auto& app : listing->apps) {
      // validate_deploy_app returns a message for a broken record, so such an app is skipped
      // rather than written into a root script. A runner without a readable record is not in apps
      // and stays outdated.
      if (!listing->outdated.contains(app.id) || validate_deploy_app(app)) continue;
      auto save = cron::run_crontab_script_on(crontab_lock, **session,
                                              build_deploy_save_script(app), seconds(40));
      auto output = co_await std::move(save);
      if (says(output, "SAVED")) upgraded.push_back(app.name);
    }
  }
  // The first listing still names the rewritten runners as outdated. If this second reading fails,
  // the whole load fails, although the rewrites stay on the server.
  if (!upgraded.empty()) {
    auto again = read_listing(**session, can_sudo);
    auto reread = co_await std::move(again);
    if (!reread) co_return std::unexpected(reread.error());
    listing = std::move(reread);
  }
  co_return deployments_to_json(*listing, can_sudo, upgraded);
}

// The app is not checked here: validate_deploy_app has to pass first, as the script carries the
// id's paths unquoted.
runtime::Task<std::expected<void, std::string>> save_deploy_app(ssh::SessionManager& sessions,
                                                                ssh::AsyncMutex& crontab_lock,
                                                                store::Server server, App app) {
  auto run = cron::run_crontab_script(sessions, crontab_lock, std::move(server),
                                      build_deploy_save_script(app), seconds(40));
  auto output = co_await std::move(run);
  if (!says(output, "SAVED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::expected<void, std::string>{};
}

// The id goes into the script's rm line unquoted, so it has to satisfy is_valid_app_id. The state
// folder is left in place, so later listings can still hold a status and history for an id without
// an app.
runtime::Task<std::expected<void, std::string>> delete_deploy_app(ssh::SessionManager& sessions,
                                                                  ssh::AsyncMutex& crontab_lock,
                                                                  store::Server server,
                                                                  std::string app_id) {
  auto run = cron::run_crontab_script(sessions, crontab_lock, std::move(server),
                                      build_deploy_delete_script(app_id), seconds(30));
  auto output = co_await std::move(run);
  if (!says(output, "DELETED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::deploy
