#pragma once
// The last firewall reading of each server, kept so that previews and lock-out checks judge
// without a round trip. The mutex is held only to copy or store an entry, never across remote
// work.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

struct FirewallCacheEntry {
  FirewallStatus status;
  std::optional<SessionPath> session;
};

class FirewallCache {
 public:
  void store(const std::string& server_id, FirewallCacheEntry entry) {
    std::lock_guard guard(mutex_);
    entries_.insert_or_assign(server_id, std::move(entry));
  }

  // Runs `use` on the entry (or null) with the mutex held; `use` must not block.
  template <class F>
  auto with_entry(const std::string& server_id, F&& use) const {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(server_id);
    return use(found == entries_.end() ? nullptr : &found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FirewallCacheEntry, std::less<>> entries_;
};

}  // namespace quarn::firewall
