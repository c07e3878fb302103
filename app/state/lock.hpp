#pragma once
// The application lock's state. `locked` and `verifying` change only by atomic exchange;
// `background_since` has its own mutex, held for one read or write.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace quarn::app {

struct Lock {
  std::atomic<bool> locked{false};
  std::atomic<bool> verifying{false};
  std::mutex background_mutex;
  std::optional<std::chrono::steady_clock::time_point> background_since;
  // The monotonic clock of the away-time rule; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

}  // namespace quarn::app
