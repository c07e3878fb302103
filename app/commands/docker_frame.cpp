/*
 * Builds the host value that the Docker commands pass to their operations, from the server's
 * library record and two parts of the shared app state.
 */
#include "app/commands/docker_frame.hpp"

#include "app/state/services.hpp"

namespace quarn::app {

std::expected<docker::DockerHost, std::string> docker_host(AppState& state,
                                                           const std::string& server_id) {
  // An unknown id ends here with the lookup's own error.
  auto server = app_state_server_by_id(state, server_id);
  if (!server) return std::unexpected(server.error());
  return docker::DockerHost{*state.sessions, std::move(*server), state.docker_engines};
}

}  // namespace quarn::app
