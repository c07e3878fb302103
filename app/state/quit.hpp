#pragma once
// Set once by app_quit; from then on closing the window is no longer refused.
#include <atomic>

namespace quarn::app {

struct Quit {
  std::atomic<bool> requested{false};
};

}  // namespace quarn::app
