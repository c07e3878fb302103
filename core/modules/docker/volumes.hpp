#pragma once
// The volume listing, its usage figures from the disk-usage command, and creating and removing
// a volume.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

struct VolumeSummary {
  std::string name, driver, mountpoint, scope;
  std::optional<std::int64_t> links;
  std::optional<std::string> size;
};
struct VolumeUse {
  std::optional<std::int64_t> links;
  std::optional<std::string> size;
};

inline constexpr std::string_view volume_list_command = "docker volume ls --format '{{json .}}'";
inline constexpr std::string_view volume_usage_command =
    "docker system df -v --format '{{json .Volumes}}'";

std::optional<VolumeSummary> volume_from_json(const json::Value& object);
std::vector<VolumeSummary> read_volume_listing(std::string_view output);
// Name to figures; an empty map for output that is not one JSON array.
std::map<std::string, VolumeUse> read_volume_usage(std::string_view output);

std::expected<std::string, std::string> volume_create_command(std::string_view name);
std::string volume_remove_command(std::string_view name);

json::Document to_json(const std::vector<VolumeSummary>& volumes);
json::Document to_json(const std::map<std::string, VolumeUse>& usage);

}  // namespace quarn::docker
