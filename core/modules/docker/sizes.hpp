#pragma once
// Sizes: the short decimal text of a number of bytes, the sum of the engine's "Total reclaimed
// space:" lines, the disk-usage summary and the clean-up script.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

// "999 B", "1.0 kB", "123 kB", "12.4 GB"; TB is the last unit.
std::string size_text(double bytes);

// The sum in bytes of the sizes named on the "Total reclaimed space:" lines; lines that do not
// read are passed over.
double reclaimed_bytes(const std::vector<std::string_view>& lines);

struct DiskUsageRow {
  std::string kind, total, active, size, reclaimable;
};
inline constexpr std::string_view disk_usage_command = "docker system df --format '{{json .}}'";
std::vector<DiskUsageRow> read_disk_usage(std::string_view output);
json::Document to_json(const std::vector<DiskUsageRow>& rows);

struct PruneChoices {
  bool stopped_containers = false, dangling_images = false, all_unused_images = false,
       build_cache = false, unused_networks = false, unused_volumes = false;
};
std::expected<PruneChoices, std::string> prune_choices_from_json(const json::Document& value);

inline constexpr std::string_view prune_volumes_command =
    "docker volume prune -a -f 2>/dev/null || docker volume prune -f";

// The clean-up script of the chosen steps; none when nothing is chosen. Every step runs whatever
// the one before did, and the script fails when any step failed.
std::optional<std::string> prune_script(const PruneChoices& choices);

}  // namespace quarn::docker
