/*
 * Keeps the accounts in a map that is touched only under the mutex, so threads may share one
 * store; no operation answers with an error.
 */
#include "core/secrets/memory_store.hpp"

namespace quarn::secrets {

std::expected<std::optional<std::string>, std::string> MemoryStore::read(
    const std::string& account) {
  std::lock_guard lock(mutex_);
  // The text is copied while the lock is held, so a later write cannot disturb it.
  if (auto it = entries_.find(account); it != entries_.end()) return it->second;
  return std::nullopt;
}

std::expected<void, std::string> MemoryStore::write(const std::string& account,
                                                    const std::string& value) {
  std::lock_guard lock(mutex_);
  entries_[account] = value;
  return {};
}

std::expected<void, std::string> MemoryStore::erase(const std::string& account) {
  std::lock_guard lock(mutex_);
  entries_.erase(account);
  return {};
}

}  // namespace quarn::secrets
