#pragma once
// The firewall feature's state in the application: the last reading of each server, on which
// previews and lock-out checks judge, and the one lock that lets a single firewall change run at a
// time in the whole application.
#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/modules/firewall/cache.hpp"
#include "core/modules/changes/change_marker.hpp"

namespace quarn::firewall {

// Never waited for: a second change is refused while one runs, not queued.
class FirewallChangeLock {
 public:
  bool try_lock() { return !held_.exchange(true); }
  void unlock() { held_.store(false); }

 private:
  std::atomic<bool> held_{false};
};

// The deadlines of rollbacks this process left armed ("reverting"), by server id, so that a
// change is turned away before any round trip; the servers themselves refuse it too, also
// toward another window or a restarted application.
class PendingRollbacks {
 public:
  void armed(const std::string& server_id, std::uint64_t deadline) {
    std::lock_guard guard(mutex_);
    deadlines_[server_id] = deadline;
  }
  // The deadline when it is still ahead of `now`.
  std::optional<std::uint64_t> until(const std::string& server_id, std::uint64_t now) const {
    std::lock_guard guard(mutex_);
    auto found = deadlines_.find(server_id);
    if (found == deadlines_.end() || found->second <= now) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> deadlines_;
};

struct FirewallState {
  FirewallCache firewall_cache;
  FirewallChangeLock change_lock;
  PendingRollbacks pending_rollbacks;
  // Every change that can cut SSH on a server, of any page: one at a time per server.
  changes::ServerChangeLocks server_changes;

  // The server's hold for a change that can cut SSH, or the sentence that refuses it: another
  // such change of this process runs there, or a rollback this process left is pending.
  std::expected<changes::ServerChangeHold, std::string> hold_server(const std::string& server_id,
                                                           std::string_view what,
                                                           std::chrono::seconds limit);
};

}  // namespace quarn::firewall
