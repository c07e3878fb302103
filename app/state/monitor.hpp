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

}  // namespace quarn::app
