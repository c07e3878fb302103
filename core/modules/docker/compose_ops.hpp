#pragma once
// The Compose projects' flows on a server: the listing, reading a file (with sudo when the login's
// own read is refused), the engine's check of a text, saving (check, backup, write, up) and the
// project actions.
#include <expected>
#include <string>
#include <vector>

#include "core/modules/docker/compose.hpp"
#include "core/modules/docker/host.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::docker {

// `compose_version` empty: the plugin was not found, which a failed listing then says.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::vector<ComposeProject>, std::string>> list_compose_projects(
    DockerHost& host, std::string compose_version);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> read_compose_file(DockerHost& host,
                                                                         std::string path);

// The engine's check of a Compose text; nothing, or its message on one line.
// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> check_compose_text(DockerHost& host,
                                                                   std::string path,
                                                                   std::string text);

// Checks the text, backs the file up, writes it whole and starts "Compose up"; answers the task id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> save_compose_file(
    std::expected<DockerHost, std::string>& host, tasks::StartTask start, std::string path,
    std::string project, std::string text);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> start_compose_action(
    DockerHost& host, tasks::StartTask start, ComposeProjectInput project, ComposeVerb verb);

}  // namespace quarn::docker
