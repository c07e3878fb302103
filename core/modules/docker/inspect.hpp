#pragma once
// One container's configuration from "docker inspect", and the log command line.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

struct InspectMount {
  std::string kind, source, destination;
  bool read_only = false;
};

struct ContainerInspect {
  std::string image, image_id, command, created, started_at, restart_policy, state, exit_code;
  std::vector<std::string> env;
  std::vector<InspectMount> mounts;
  std::vector<std::pair<std::string, std::string>> ports;
  std::vector<std::pair<std::string, std::string>> networks;
  std::map<std::string, std::string> labels;
  json::Value raw;  // the whole first element of the output
};

// "docker inspect" with the container quoted.
std::string inspect_command_line(std::string_view container);

// None unless the trimmed output is a JSON array whose first element is an object.
std::optional<ContainerInspect> read_container_inspect(std::string_view output);

// {"detail": ..., "raw": the object as two-space indented JSON with sorted keys}.
json::Document to_json(const ContainerInspect& inspect);

// "docker logs --tail N[ -f][ -t] 'container' 2>&1".
std::string logs_command_line(std::string_view container, std::uint32_t lines, bool follow,
                              bool timestamps);

}  // namespace quarn::docker
