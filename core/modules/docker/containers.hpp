#pragma once
// The container listing: one record of texts per container, whichever engine printed it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

// Docker's listing joins a container's labels with ',' and '=' (a label's value may hold both), so
// the two Compose labels are asked for by name, each whole, around the container's own record;
// Podman's listing has its labels as an object, and an engine whose template has no Label is read
// that way. Podman prints the first container's record before it refuses .Label: the first form's
// output goes out only when it ran whole.
inline constexpr std::string_view container_list_command =
    "qn_l=$(docker ps -a --no-trunc --format '{\"Container\":{{json .}},"
    "\"ComposeProject\":{{json (.Label \"com.docker.compose.project\")}},"
    "\"ComposeService\":{{json (.Label \"com.docker.compose.service\")}}}' 2>/dev/null) && "
    "printf '%s\\n' \"$qn_l\" || docker ps -a --no-trunc --format '{{json .}}'";

struct ContainerSummary {
  std::string id, name, image, command, state, status, ports, created_at, running_for, size,
      mounts, networks;
  std::optional<std::string> compose_project, compose_service;
};

// None for an object without a non-empty "ID" or "Id". `now` is the clock in Unix seconds. The
// object is either the engine's record of a container or one of container_list_command's first
// form, which holds that record with the Compose labels beside it.
std::optional<ContainerSummary> container_from_json(const json::Value& object, std::int64_t now);

// The whole listing, in the engine's order.
std::vector<ContainerSummary> read_container_list(std::string_view output, std::int64_t now);

// "0.0.0.0:8080->80/tcp, [::]:8080->80/tcp" becomes "8080->80/tcp".
std::string clean_ports(std::string_view ports);

json::Document to_json(const ContainerSummary& container);
json::Document to_json(const std::vector<ContainerSummary>& containers);

}  // namespace quarn::docker
