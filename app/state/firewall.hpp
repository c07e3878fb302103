#pragma once
// The firewall feature's managed state lives with the feature; the application holds one.
#include "core/modules/firewall/state.hpp"

namespace quarn::app {

using Firewall = firewall::FirewallState;

}  // namespace quarn::app
