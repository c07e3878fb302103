#pragma once
// The create words that reproduce a container from its inspect object, for replacing it with a
// container of a newer image: settings equal to the image's own defaults are left to the new
// image, and a setting that cannot be reproduced faithfully refuses with a reason.
#include "core/json/value.hpp"
#include "core/modules/docker/update_plan.hpp"

namespace quarn::docker {

// Recreate, pull-only (with a lower-case reason clause without a full stop) or pinned; never
// fails. `inspect` is one container's inspect object, `image_config` the Config object of the
// image it was created from.
UpdatePlan recreate_plan_from_inspect(const json::Value& inspect, const json::Value& image_config);

}  // namespace quarn::docker
