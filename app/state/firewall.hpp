#pragma once
// The firewall feature's managed state: the last reading of each server, on which previews and
// lock-out checks judge, and the one lock that lets a single firewall change run at a time in
// the whole application.
#include <atomic>

#include "core/modules/firewall/cache.hpp"

namespace quarn::app {

// Never waited for: a second change is refused while one runs, not queued.
class FirewallChangeLock {
 public:
  bool try_lock() { return !held_.exchange(true); }
  void unlock() { held_.store(false); }

 private:
  std::atomic<bool> held_{false};
};

struct Firewall {
  firewall::FirewallCache firewall_cache;
  FirewallChangeLock change_lock;
};

}  // namespace quarn::app
