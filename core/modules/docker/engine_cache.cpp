/*
 * Each method takes the same mutex for its one map operation, and find answers a copy, so nothing
 * refers into the map once the lock is released.
 */
#include "core/modules/docker/engine_cache.hpp"

namespace quarn::docker {

std::optional<bool> EngineCache::find(const std::string& server_id) const {
  std::lock_guard guard(mutex_);
  auto found = use_sudo_.find(server_id);
  if (found == use_sudo_.end()) return std::nullopt;
  return found->second;
}

void EngineCache::store(const std::string& server_id, bool use_sudo) {
  std::lock_guard guard(mutex_);
  use_sudo_.insert_or_assign(server_id, use_sudo);
}

void EngineCache::forget(const std::string& server_id) {
  std::lock_guard guard(mutex_);
  use_sudo_.erase(server_id);
}

}  // namespace quarn::docker
