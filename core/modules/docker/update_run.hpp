#pragma once
// The scripts that carry out an update plan. A recreate run keeps the old container, stopped and
// parked under another name, until the new one stands, and puts it back when a step fails. Each
// run ends with a result line "QUARN_RESULT " and a word when it gets that far.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/docker/update_plan.hpp"

namespace quarn::docker {

inline constexpr std::string_view pinned_update_refused =
    "This container uses a fixed image id or digest; there is nothing newer to pull.";

inline constexpr std::string_view compose_labels_refused =
    "This container's Compose labels hold a line break or another control character; Compose cannot "
    "update it. Update it from its Compose project.";

// The script of one plan for the container `container` (its id); a pinned plan is refused, and so
// is a Compose plan whose labels hold a control character.
std::expected<std::string, std::string> update_run_script(std::string_view container,
                                                          const UpdatePlan& plan);

std::string update_run_title(std::string_view name);

}  // namespace quarn::docker
