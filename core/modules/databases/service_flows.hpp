#pragma once
// Service control of a detected engine: the action with its state markers, the watch that sees a
// started engine stay up, and a new detection afterwards so that the cache shows the new state.
#include <expected>
#include <string>

#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/modules/databases/service.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::databases {

// The sentence of the action done ("MySQL started."), or why it failed.
runtime::Task<std::expected<std::string, std::string>> run_engine_service_action(
    DbAccess access, std::string id, DbServerEngine engine, EngineServiceAction action);

// Restarts the engine and watches it stay up.
runtime::Task<std::expected<void, std::string>> restart_engine_verified(DbAccess access,
                                                                        std::string id,
                                                                        DbServerEngine engine);

}  // namespace quarn::databases
