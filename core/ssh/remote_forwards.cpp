/*
 * Guards one map with a mutex, so forwards can be added and removed while lookups run; find
 * returns a copy, which stays valid after its entry is gone.
 */
#include "core/ssh/remote_forwards.hpp"

namespace quarn::ssh {

void RemoteForwards::add(std::string bind_address, uint32_t bind_port, ForwardTarget target) {
  std::lock_guard lock(mutex_);
  entries_[{std::move(bind_address), bind_port}] = std::move(target);
}

void RemoteForwards::remove(const std::string& bind_address, uint32_t bind_port) {
  std::lock_guard lock(mutex_);
  entries_.erase({bind_address, bind_port});
}

std::optional<ForwardTarget> RemoteForwards::find(const std::string& address, uint32_t port) const {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find({address, port}); it != entries_.end()) return it->second;
  // Keys sort by address first, so of several entries on this port the one with the smallest
  // address wins.
  for (const auto& [key, target] : entries_)
    if (key.second == port) return target;
  return std::nullopt;
}

}  // namespace quarn::ssh
