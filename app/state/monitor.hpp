#pragma once
// The connection watchdog's sets: the servers it checks, and those it found lost. Each has its
// own mutex.
#include <mutex>
#include <set>
#include <string>

namespace quarn::app {

struct Monitor {
  std::mutex watched_mutex;
  std::set<std::string> watched_servers;
  std::mutex lost_mutex;
  std::set<std::string> lost_servers;
};

// The watchdog stops checking the server: its id leaves every set, each under its own mutex.
inline void monitor_forget_server(Monitor& monitor, const std::string& id) {
  {
    std::lock_guard guard(monitor.watched_mutex);
    monitor.watched_servers.erase(id);
  }
  std::lock_guard guard(monitor.lost_mutex);
  monitor.lost_servers.erase(id);
}

}  // namespace quarn::app
