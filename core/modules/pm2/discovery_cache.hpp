#pragma once
// The last complete discovery of each server, behind its lock. Readers copy an entry out; no
// remote command runs under the lock.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/modules/pm2/discovery.hpp"

namespace quarn::pm2 {

struct DiscoveryCache {
  std::mutex mutex;
  std::map<std::string, Pm2Discovery> discoveries;

  std::optional<Pm2Discovery> find(const std::string& server_id) {
    std::lock_guard lock(mutex);
    auto found = discoveries.find(server_id);
    if (found == discoveries.end()) return std::nullopt;
    return found->second;
  }
  void store(const std::string& server_id, Pm2Discovery discovery) {
    std::lock_guard lock(mutex);
    discoveries.insert_or_assign(server_id, std::move(discovery));
  }
};

}  // namespace quarn::pm2
