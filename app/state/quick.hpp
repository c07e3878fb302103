#pragma once
// The quick actions' one-change-at-a-time locks: "server id|kind" of each risky change running.
#include <mutex>
#include <set>
#include <string>

namespace quarn::app {

struct Quick {
  std::mutex mutex;
  std::set<std::string> changing;
};

}  // namespace quarn::app
