#pragma once
// The application's two long-lived loops (fleet collector, connection monitor): started once at
// start-up, they pause between rounds in short slices so that the end of the application stops
// them within a moment, and the application waits for them before its state goes away.
#include "app/app_context.hpp"
#include "core/runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quarn::app {

struct Background {
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

// Waits `duration`, or less when the application is ending; false when it is.
runtime::Task<bool> background_pause(Background& background,
                                     std::chrono::steady_clock::duration duration);

// Starts fleet_collect_loop and then monitor_loop on the runtime.
void start_background_loops(AppContext& app, Background& background);

// Asks the loops to end and waits until they have.
void stop_background_loops(Background& background);

}  // namespace quarn::app
