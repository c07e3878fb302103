#pragma once
// What every Docker command goes through: the server's session, the cached verdict whether its
// engine needs sudo, the engine prelude, and one failure text for the page.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "app/app_context.hpp"
#include "app/state/app_state.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::app {

inline constexpr std::string_view docker_sudo_refused =
    "This login is not allowed to use sudo (or no sudo password is saved for the server), so this "
    "action cannot run.";

struct DockerEngineContext {
  bool use_sudo = false;
  bool sudo_allowed = false;
};

// One probe of the engine (25 s, without sudo); its verdict is cached. Fails with the run's
// failure text when the output cannot be read.
runtime::Task<std::expected<docker::DockerStatus, std::string>> docker_probe_engine(
    AppState& state, std::string server_id, bool sudo_allowed);

// The cached verdict, or one probe of the engine whose verdict is cached.
runtime::Task<std::expected<DockerEngineContext, std::string>> docker_engine_context(
    AppState& state, std::string server_id);

// Whether a command runs through sudo (when forced or when the verdict says so), refused before
// anything runs when sudo is needed but barred.
runtime::Task<std::expected<bool, std::string>> docker_sudo_decision(AppState& state,
                                                                     std::string server_id,
                                                                     bool force_sudo);

// Runs the command line behind the prelude, through sudo when forced or when the verdict says so;
// answers the output whatever its exit status.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> docker_exec(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo);

// The same; any exit status but 0 becomes the run's failure text.
runtime::Task<std::expected<std::string, std::string>> docker_exec_ok(
    AppState& state, std::string server_id, std::string command, std::chrono::seconds limit,
    bool force_sudo);

// One container's inspection, read; a failed run gives its text, an unreadable one a sentence.
runtime::Task<std::expected<docker::ContainerInspect, std::string>> docker_read_inspect(
    AppState& state, std::string server_id, std::string container);

// Starts the script behind the prelude as a task of kind "Docker"; answers its id.
runtime::Task<std::expected<std::string, std::string>> docker_start_task(
    AppContext& app, std::string server_id, std::string title, std::string script,
    bool force_sudo);

// The desktop's clock in whole Unix seconds: the "now" of relative times and backup names.
std::int64_t docker_clock_seconds();

void docker_engine_cache_store(AppState& state, const std::string& server_id, bool use_sudo);
void docker_engine_cache_forget(AppState& state, const std::string& server_id);

}  // namespace quarn::app
