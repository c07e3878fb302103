#pragma once
// The live file transfers, by transfer id; each carries the flag that cancels it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quarn::app {

struct Transfers {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags;
};

}  // namespace quarn::app
