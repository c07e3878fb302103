#pragma once
// The containers' flows on a server: listing, running a new one, logs (read once or followed),
// the shell line, actions, renaming, removal and the one-shot stats.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/docker/containers.hpp"
#include "core/modules/docker/engine_admin.hpp"
#include "core/modules/docker/host.hpp"
#include "core/modules/docker/run_spec.hpp"
#include "core/modules/docker/stats.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::docker {

// Kept alive by the caller: host.
runtime::Task<std::expected<std::vector<ContainerSummary>, std::string>> list_containers(
    DockerHost& host);

// Runs the container at once when its image is on the server (no task id), else starts the
// pull-and-run task (its id).
// Kept alive by the caller: host.
runtime::Task<std::expected<std::optional<std::string>, std::string>> run_container(
    std::expected<DockerHost, std::string>& host, tasks::StartTask start, RunSpec spec);

// The last `tail` lines; an engine error arrives as the log itself, since standard error is
// joined to the output.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> read_container_logs(DockerHost& host,
                                                                           std::string container,
                                                                           std::uint32_t tail,
                                                                           bool timestamps);

// Starts following the log on the stream; answers the stream id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> follow_container_logs(
    DockerHost& host, tasks::StartStream start, std::string container, bool timestamps);

// The command line a terminal runs to open a shell in the container.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> container_shell_line(DockerHost& host,
                                                                            std::string container,
                                                                            bool podman);

// Answers the sentence for the page.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> container_action(DockerHost& host,
                                                                        std::string container,
                                                                        ContainerAction action);

// The new name is trimmed and checked before anything runs.
// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> rename_container(
    std::expected<DockerHost, std::string>& host, std::string container, std::string name);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> remove_container(DockerHost& host,
                                                                 std::string container, bool force,
                                                                 bool volumes);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::map<std::string, ContainerStats>, std::string>> sample_stats(
    DockerHost& host);

}  // namespace quarn::docker
