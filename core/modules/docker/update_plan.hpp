#pragma once
// How one container is brought onto the newest version of its image: the plan that the page
// shows for confirmation and sends back unchanged to run, with its JSON writer and reader, and
// the planner's choices that need no server.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/docker/inspect.hpp"

namespace quarn::docker {

struct RecreatePlan {
  std::string name, image;
  std::vector<std::string> create_words;           // not quoted
  std::vector<std::vector<std::string>> connects;  // one network-connect word list each
  bool operator==(const RecreatePlan&) const = default;
};

namespace update {
struct Compose {
  std::string project, working_dir;
  std::vector<std::string> config_files;
  std::string service;
  bool operator==(const Compose&) const = default;
};
struct Recreate {
  RecreatePlan plan;
  bool operator==(const Recreate&) const = default;
};
struct PullOnly {
  std::string image, reason;
  bool operator==(const PullOnly&) const = default;
};
struct Pinned {
  std::string image;
  bool operator==(const Pinned&) const = default;
};
}  // namespace update

using UpdatePlan =
    std::variant<update::Compose, update::Recreate, update::PullOnly, update::Pinned>;

// `kind` first, then the kind's fields in their fixed order, every one present.
json::Document to_json(const UpdatePlan& plan);
json::Document to_json(const RecreatePlan& plan);

// An object tagged by `kind`, or an array of the kind and the fields by position; nothing is
// trimmed or defaulted.
std::expected<UpdatePlan, std::string> update_plan_from_json(const json::Document& value);

// A Compose service's plan when the container carries both the project and the service label
// with a value; no image needs to be looked at then.
std::optional<UpdatePlan> compose_update_plan(const std::map<std::string, std::string>& labels);

// The plan of a plain container: from its recorded options when the image's own configuration
// object could be read, else pinned or pull-only by its image reference alone.
UpdatePlan container_update_plan(const ContainerInspect& inspect, const json::Value* image_config);

inline constexpr std::string_view image_gone_reason =
    "the image it was created from is no longer on the server, so its settings cannot be told "
    "apart from image defaults";

// "docker image inspect --format '{{json .Config}}' 'id'".
std::string image_config_command(std::string_view image_id);

// The image configuration object from that command's output; none unless it is one JSON object.
std::optional<json::Value> read_image_config(std::string_view output);

}  // namespace quarn::docker
