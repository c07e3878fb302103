#pragma once
// One "docker stats --no-stream" sample of every running container, keyed by container id, from
// Docker's records or Podman's.
#include <map>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::docker {

inline constexpr std::string_view stats_command = "docker stats --no-stream --format '{{json .}}'";

struct ContainerStats {
  std::string cpu;
  double cpu_value = 0;
  std::string mem_usage, mem_perc;
  double mem_value = 0;
  std::string net_io, block_io, pids;
};

// "12.50%" reads as 12.5; anything unreadable as 0.
double percent_value(std::string_view text);

std::map<std::string, ContainerStats> read_container_stats(std::string_view output);

json::Document to_json(const std::map<std::string, ContainerStats>& stats);

}  // namespace quarn::docker
