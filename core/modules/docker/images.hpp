#pragma once
// The image listing with each image's in-use mark, read from one script's output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

struct ImageSummary {
  std::string image_id, repository, tag, size, created_since, created_at;
  std::optional<std::int64_t> container_count;
  std::string reference;
  bool in_use = false;
};

// The listing, the marker line "QUARN_USED" and the image ids of all containers.
std::string_view image_list_script();

using UsedImages = std::unordered_set<std::string>;

// None for an object without an image id. `now` is the clock in Unix seconds.
std::optional<ImageSummary> image_from_json(const json::Value& object, const UsedImages& used,
                                            std::int64_t now);

// The images in the engine's order; none when the marker is missing (the listing failed).
std::optional<std::vector<ImageSummary>> read_image_listing(std::string_view output,
                                                            std::int64_t now);

std::string image_remove_command(std::string_view reference, bool force);
inline constexpr std::string_view prune_images_command = "docker image prune -f";

json::Document to_json(const std::vector<ImageSummary>& images);

}  // namespace quarn::docker
