#pragma once
// The tunnels the user started (ids), which connecting a server resumes.
#include <mutex>
#include <set>
#include <string>

namespace quarn::app {

struct Tunnels {
  std::mutex mutex;
  std::set<std::string> wanted;
};

}  // namespace quarn::app
