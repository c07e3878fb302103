#pragma once
// The PM2 feature's state: the last complete discovery of each server.
#include "core/modules/pm2/discovery_cache.hpp"

namespace quarn::app {

using Pm2 = pm2::DiscoveryCache;

}  // namespace quarn::app
