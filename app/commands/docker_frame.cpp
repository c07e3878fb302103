#include "app/commands/docker_frame.hpp"

#include "app/state/services.hpp"
#include "app/state/tasks.hpp"

namespace quarn::app {

std::expected<docker::DockerHost, std::string> docker_host(AppState& state,
                                                           const std::string& server_id) {
  auto server = app_state_server_by_id(state, server_id);
  if (!server) return std::unexpected(server.error());
  return docker::DockerHost{*state.sessions, std::move(*server), state.docker_engines};
}

runtime::Task<std::expected<ssh::ExecOutput, std::string>> docker_exec(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo) {
  auto host = docker_host(state, server_id);
  if (!host) co_return std::unexpected(host.error());
  auto running = docker::engine_exec(*host, std::move(command), limit, force_sudo);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<std::string, std::string>> docker_exec_ok(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo) {
  auto host = docker_host(state, server_id);
  if (!host) co_return std::unexpected(host.error());
  auto running = docker::engine_exec_ok(*host, std::move(command), limit, force_sudo);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<docker::ContainerInspect, std::string>> docker_read_inspect(
    AppState& state, std::string server_id, std::string container) {
  auto host = docker_host(state, server_id);
  if (!host) co_return std::unexpected(host.error());
  auto reading = docker::read_inspect(*host, std::move(container));
  co_return co_await std::move(reading);
}

runtime::Task<std::expected<std::string, std::string>> docker_start_task(
    AppContext& app, std::string server_id, std::string title, std::string script,
    bool force_sudo) {
  auto host = docker_host(*app.services.app_state, server_id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = docker::start_engine_task(*host, task_starter(app, server_id), std::move(title),
                                            std::move(script), force_sudo);
  co_return co_await std::move(starting);
}

}  // namespace quarn::app
