#pragma once
// Updating one container on a server: the plan read from its inspection and its image's own
// settings, and the run that carries a plan out as a task.
#include <expected>
#include <string>

#include "core/modules/docker/host.hpp"
#include "core/modules/docker/update_plan.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::docker {

// A Compose service is left to Compose; otherwise the plan follows the container's settings and
// those its image brings, or the image reference alone when the image cannot be read.
// Kept alive by the caller: host.
runtime::Task<std::expected<UpdatePlan, std::string>> plan_container_update(DockerHost& host,
                                                                            std::string container);

// Builds the plan's script (a pinned plan is refused before the library's answer is looked at),
// then starts it as a task; answers its id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> start_container_update(
    std::expected<DockerHost, std::string>& host, tasks::StartTask start, std::string container,
    std::string name, UpdatePlan plan);

}  // namespace quarn::docker
