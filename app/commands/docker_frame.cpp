#include "app/commands/docker_frame.hpp"

#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

std::int64_t docker_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void docker_engine_cache_store(AppState& state, const std::string& server_id, bool use_sudo) {
  std::lock_guard guard(state.docker_engine_cache_mutex);
  state.docker_engine_cache.insert_or_assign(server_id, use_sudo);
}

void docker_engine_cache_forget(AppState& state, const std::string& server_id) {
  std::lock_guard guard(state.docker_engine_cache_mutex);
  state.docker_engine_cache.erase(server_id);
}

runtime::Task<std::expected<docker::DockerStatus, std::string>> docker_probe_engine(
    AppState& state, std::string server_id, bool sudo_allowed) {
  auto server = app_state_server_by_id(state, server_id);
  if (!server) co_return std::unexpected(server.error());
  auto running = ssh::session_manager_run(*state.sessions, std::move(*server),
                                          docker::wrap_engine_script(docker::engine_probe_script()),
                                          std::nullopt, 25s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  auto status = docker::parse_docker_status(out.stdout_text, sudo_allowed);
  if (!status) co_return std::unexpected(ssh::exec_output_error_text(out));
  docker_engine_cache_store(state, server_id, status->use_sudo);
  co_return std::move(*status);
}

runtime::Task<std::expected<DockerEngineContext, std::string>> docker_engine_context(
    AppState& state, std::string server_id) {
  auto asking = login_can_sudo(state, server_id);
  auto sudo_allowed = co_await std::move(asking);
  if (!sudo_allowed) co_return std::unexpected(sudo_allowed.error());
  {
    std::lock_guard guard(state.docker_engine_cache_mutex);
    auto found = state.docker_engine_cache.find(server_id);
    if (found != state.docker_engine_cache.end())
      co_return DockerEngineContext{found->second, *sudo_allowed};
  }
  auto probing = docker_probe_engine(state, server_id, *sudo_allowed);
  auto status = co_await std::move(probing);
  // An unreadable probe counts as an engine reached without sudo.
  if (!status) docker_engine_cache_store(state, server_id, false);
  co_return DockerEngineContext{status && status->use_sudo, *sudo_allowed};
}

runtime::Task<std::expected<bool, std::string>> docker_sudo_decision(AppState& state,
                                                                     std::string server_id,
                                                                     bool force_sudo) {
  auto asking = docker_engine_context(state, std::move(server_id));
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  const bool sudo = force_sudo || context->use_sudo;
  if (sudo && !context->sudo_allowed) co_return std::unexpected(std::string(docker_sudo_refused));
  co_return sudo;
}

runtime::Task<std::expected<ssh::ExecOutput, std::string>> docker_exec(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo) {
  auto deciding = docker_sudo_decision(state, server_id, force_sudo);
  auto sudo = co_await std::move(deciding);
  if (!sudo) co_return std::unexpected(sudo.error());
  auto server = app_state_server_by_id(state, server_id);
  if (!server) co_return std::unexpected(server.error());
  auto running = ssh::session_manager_run(*state.sessions, std::move(*server),
                                          docker::wrap_engine_script(command), std::nullopt, limit,
                                          *sudo);
  ssh::ExecOutput out = co_await std::move(running);
  co_return out;
}

runtime::Task<std::expected<std::string, std::string>> docker_exec_ok(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo) {
  auto running = docker_exec(state, std::move(server_id), std::move(command), limit, force_sudo);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  if (out->exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(*out));
  co_return std::move(out->stdout_text);
}

runtime::Task<std::expected<docker::ContainerInspect, std::string>> docker_read_inspect(
    AppState& state, std::string server_id, std::string container) {
  auto reading =
      docker_exec_ok(state, std::move(server_id), docker::inspect_command_line(container), 30s, false);
  auto out = co_await std::move(reading);
  if (!out) co_return std::unexpected(out.error());
  auto inspect = docker::read_container_inspect(*out);
  if (!inspect) co_return std::unexpected(std::string("Could not read the container configuration."));
  co_return std::move(*inspect);
}

runtime::Task<std::expected<std::string, std::string>> docker_start_task(
    AppContext& app, std::string server_id, std::string title, std::string script,
    bool force_sudo) {
  AppState& state = *app.services.app_state;
  auto deciding = docker_sudo_decision(state, server_id, force_sudo);
  auto sudo = co_await std::move(deciding);
  if (!sudo) co_return std::unexpected(sudo.error());
  auto starting = start_background_task(app, std::move(server_id), std::move(title), "Docker",
                                        docker::wrap_engine_script(script), *sudo);
  auto started = co_await std::move(starting);
  co_return started;
}

}  // namespace quarn::app
