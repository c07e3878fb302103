#pragma once
// The Docker commands' way to their server: the library's record, the pooled sessions and the
// remembered engine verdicts as the docker operations take them, and those operations by server id
// for the commands that run a single engine command.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "app/app_context.hpp"
#include "app/state/app_state.hpp"
#include "core/modules/docker/host.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::app {

// The server of the library with this id as the docker operations reach it.
std::expected<docker::DockerHost, std::string> docker_host(AppState& state,
                                                           const std::string& server_id);

// docker::engine_exec on the server with this id.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> docker_exec(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo);

// docker::engine_exec_ok on the server with this id.
runtime::Task<std::expected<std::string, std::string>> docker_exec_ok(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo);

// docker::read_inspect on the server with this id.
runtime::Task<std::expected<docker::ContainerInspect, std::string>> docker_read_inspect(
    AppState& state, std::string server_id, std::string container);

// docker::start_engine_task on the server with this id, as a task of this process.
runtime::Task<std::expected<std::string, std::string>> docker_start_task(
    AppContext& app, std::string server_id, std::string title, std::string script,
    bool force_sudo);

// The desktop's clock in whole Unix seconds: the "now" of relative times and backup names.
inline std::int64_t docker_clock_seconds() {
  return docker::clock_seconds();
}

}  // namespace quarn::app
