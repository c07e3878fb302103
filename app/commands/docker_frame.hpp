#pragma once
// The Docker commands' way to their server: the library's record, the pooled sessions and the
// remembered engine verdicts as the docker operations take them.
#include <expected>
#include <string>

#include "app/state/app_state.hpp"
#include "core/modules/docker/host.hpp"

namespace quarn::app {

// The server of the library with this id as the docker operations reach it.
std::expected<docker::DockerHost, std::string> docker_host(AppState& state,
                                                           const std::string& server_id);

}  // namespace quarn::app
