#pragma once
// The database servers' per-server state, in memory only: each server's newest engine detection
// and the administrator sign-ins, kept by the database module's operations.
#include "core/modules/databases/admin_access.hpp"

namespace quarn::app {

using Databases = databases::DbState;

}  // namespace quarn::app
