/*
 * Combines the session, probe and task helpers into the flows behind the engine's page. Each
 * coroutine awaits its steps in turn, and a refused or failed step that yields an error ends the
 * flow with that text. Changes to the server go through engine_exec_ok or start_engine_task with
 * sudo forced, so a login without sudo is refused before the command starts. The version and
 * update queries call the session manager directly and pass its standard output to a reader
 * without looking at the exit status.
 */
#include "core/modules/docker/engine_ops.hpp"

#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::docker {

using namespace std::chrono_literals;

runtime::Task<std::expected<EngineReport, std::string>> engine_status(DockerHost& host) {
  auto asking = ssh::session_manager_can_sudo(host.sessions, host.server);
  auto can_root = co_await std::move(asking);
  if (!can_root) co_return std::unexpected(can_root.error());
  // Calls probe_engine rather than engine_context, so a status request asks the engine afresh and
  // replaces the remembered verdict when the output can be read.
  auto probing = probe_engine(host, *can_root);
  auto status = co_await std::move(probing);
  if (!status) co_return std::unexpected(status.error());
  // When the engine needs sudo that the login lacks, the version run is left out and the report
  // goes out without it.
  if (status->installed && (!status->use_sudo || *can_root)) {
    auto reading = ssh::session_manager_run(host.sessions, host.server,
                                            wrap_engine_script(version_probe_script()),
                                            std::nullopt, 25s, status->use_sudo,
                                            ssh::kScriptOutputBound);
    const ssh::ExecOutput versions = co_await std::move(reading);
    apply_version_probe(*status, versions.stdout_text);
  }
  co_return EngineReport{std::move(*status), *can_root};
}

runtime::Task<std::expected<std::string, std::string>> install_engine(DockerHost& host,
                                                                      tasks::StartTask start) {
  host.engines.forget(host.server.id);
  auto starting = start_engine_task(host, std::move(start), "Install Docker Engine",
                                    install_script(docker_repository_url()), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> add_login_to_group(DockerHost& host) {
  const std::string user = host.server.username;
  auto running = engine_exec_ok(host, add_to_group_script(user), 30s, true);
  auto out = co_await std::move(running);
  // The command's output is not used; only its success matters, and the reply is built from the
  // user name.
  if (!out) co_return std::unexpected(out.error());
  co_return added_to_group_reply(user);
}

runtime::Task<std::expected<std::string, std::string>> engine_service(DockerHost& host,
                                                                      std::string init,
                                                                      EngineServiceAction action) {
  auto running = engine_exec_ok(host, service_command(init, action), 120s, true);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  // Forgetting comes after the run because engine_exec_ok may itself probe and store a verdict,
  // which would otherwise outlive the action. If the action fails, the verdict stays.
  host.engines.forget(host.server.id);
  co_return std::string(service_reply(action));
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::optional<EngineUpdate>, std::string>> check_engine_update(
    std::expected<DockerHost, std::string>& found, std::string package_manager,
    std::string server_version, bool refresh_index) {
  // `found` is examined only inside the branches that need a server, so an unsupported package
  // manager gives the same answer whether or not the host was found.
  if (package_manager == "apt-get") {
    if (!found) co_return std::unexpected(found.error());
    DockerHost& host = *found;
    if (refresh_index) {
      auto updating = engine_exec_ok(host, "apt-get update -qq", 180s, true);
      auto updated = co_await std::move(updating);
      // A failed refresh ends the check, so the policy is not read from an index the user asked to
      // renew.
      if (!updated) co_return std::unexpected(updated.error());
    }
    // This query bypasses engine_exec, so it needs neither a sudo verdict nor an engine probe.
    auto asking = ssh::session_manager_run(
        host.sessions, host.server, std::string(apt_policy_command), std::nullopt, 30s, false);
    const ssh::ExecOutput out = co_await std::move(asking);
    co_return read_apt_policy(out.stdout_text);
  }
  if (package_manager == "dnf" || package_manager == "yum") {
    if (!found) co_return std::unexpected(found.error());
    DockerHost& host = *found;
    // Only the two names compared above reach this command. `refresh_index` has no effect on this
    // branch.
    auto asking = ssh::session_manager_run(
        host.sessions, host.server, dnf_check_command(package_manager), std::nullopt, 120s, false);
    const ssh::ExecOutput out = co_await std::move(asking);
    co_return read_dnf_check(out.stdout_text, server_version);
  }
  // An explicit refresh gets an error to show, while a plain check quietly reports no update.
  if (refresh_index) co_return std::unexpected(std::string(update_checks_unsupported));
  co_return std::nullopt;
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> upgrade_engine(
    std::expected<DockerHost, std::string>& found, tasks::StartTask start,
    std::string package_manager, EngineUpdate update) {
  // The package manager names the program run as root: only the three known ones.
  if (!is_update_package_manager(package_manager))
    co_return std::unexpected(std::string(update_checks_unsupported));
  if (!found) co_return std::unexpected(found.error());
  DockerHost& host = *found;
  // Title and script are taken by value into the coroutine, so the temporaries built here may end
  // before it is awaited. `host` goes by reference and must outlive the wait.
  auto starting =
      start_engine_task(host, std::move(start), "Update Docker Engine to " + update.candidate,
                        upgrade_script(package_manager, update), true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::docker
