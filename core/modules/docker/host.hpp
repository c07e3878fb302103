#pragma once
// What every Docker operation goes through: the server's pooled session, the remembered verdict
// whether its engine needs sudo, the engine prelude, and one failure text for the page.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_cache.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::docker {

inline constexpr std::string_view docker_sudo_refused =
    "This login is not allowed to use sudo (or no sudo password is saved for the server), so this "
    "action cannot run.";

// The server as the operations reach it; kept alive by the caller for the whole operation.
struct DockerHost {
  ssh::SessionManager& sessions;
  store::Server server;
  EngineCache& engines;
};

struct EngineContext {
  bool use_sudo = false;
  bool sudo_allowed = false;
};

// One probe of the engine (25 s, without sudo); its verdict is remembered. Fails with the run's
// failure text when the output cannot be read.
// Kept alive by the caller: host.
runtime::Task<std::expected<DockerStatus, std::string>> probe_engine(DockerHost& host,
                                                                     bool sudo_allowed);

// The remembered verdict, or one probe of the engine whose verdict is remembered.
// Kept alive by the caller: host.
runtime::Task<std::expected<EngineContext, std::string>> engine_context(DockerHost& host);

// Whether a command runs through sudo (when forced or when the verdict says so), refused before
// anything runs when sudo is needed but barred.
// Kept alive by the caller: host.
runtime::Task<std::expected<bool, std::string>> sudo_decision(DockerHost& host, bool force_sudo);

// Runs the command line behind the prelude, through sudo when forced or when the verdict says so;
// answers the output whatever its exit status.
// Kept alive by the caller: host.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> engine_exec(DockerHost& host,
                                                                       std::string command,
                                                                       std::chrono::seconds limit,
                                                                       bool force_sudo);

// The same; any exit status but 0 becomes the run's failure text.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> engine_exec_ok(DockerHost& host,
                                                                      std::string command,
                                                                      std::chrono::seconds limit,
                                                                      bool force_sudo);

// One container's inspection, read; a failed run gives its text, an unreadable one a sentence.
// Kept alive by the caller: host.
runtime::Task<std::expected<ContainerInspect, std::string>> read_inspect(DockerHost& host,
                                                                         std::string container);

// Starts the script behind the prelude as a task of kind "Docker"; answers its id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> start_engine_task(DockerHost& host,
                                                                         tasks::StartTask start,
                                                                         std::string title,
                                                                         std::string script,
                                                                         bool force_sudo);

// The desktop's clock in whole Unix seconds: the "now" of relative times and backup names.
std::int64_t clock_seconds();

}  // namespace quarn::docker
