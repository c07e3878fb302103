#pragma once
// Redis on the server: its figures, a background save waited for, flushing, and the password and
// memory settings applied with a verified restart that puts the previous file back on failure.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/redis.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::databases {

runtime::Task<std::expected<json::Document, std::string>> read_redis(DbAccess access,
                                                                     std::string id);

// Flushes one numbered database, or all of them without a number.
runtime::Task<std::expected<void, std::string>> flush_redis(DbAccess access, std::string id,
                                                            std::optional<std::uint32_t> db);

// Starts a background save and waits until Redis reports it done; answers the new figures.
runtime::Task<std::expected<json::Document, std::string>> save_redis(DbAccess access,
                                                                     std::string id);

// Checks the settings, writes them, restarts Redis and waits for its answer; without one the
// previous config is put back and Redis restarted.
runtime::Task<std::expected<void, std::string>> apply_redis_settings(
    DbAccess access, std::string id, RedisPasswordChange change,
    std::optional<std::string> max_memory, std::optional<std::string> policy);

}  // namespace quarn::databases
