#pragma once
// The firewall's change locks: the servers on which a firewall change is running, so that only
// one runs at a time per server.
#include <mutex>
#include <set>
#include <string>

namespace quarn::app {

struct Firewall {
  std::mutex mutex;
  std::set<std::string> changing;
};

}  // namespace quarn::app
