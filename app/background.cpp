/*
 * Starts two coroutines on the shared runtime and counts them in Background, so that the
 * application can wait for their end. Stopping sets a flag that background_pause checks between
 * slices, then blocks until the count is back to 0.
 */
#include "app/background.hpp"

#include "app/fleet/collector.hpp"
#include "app/monitor/monitor.hpp"

namespace quarn::app {

namespace {

void start_loop(Background& background, runtime::Task<void> loop) {
  {
    std::lock_guard guard(background.mutex);
    // Raised before the spawn, or a stop right after the start could read 0 and return with a loop
    // still to run.
    ++background.running;
  }
  asio::co_spawn(runtime::io(), std::move(loop), [&background](const std::exception_ptr&) {
    // Also reached when a loop ends by an exception, which is dropped. Notifying under the mutex
    // keeps the waiter from leaving, and Background from being destroyed, before this handler is
    // done with it.
    std::lock_guard guard(background.mutex);
    --background.running;
    background.ended.notify_all();
  });
}

}  // namespace

runtime::Task<bool> background_pause(Background& background,
                                     std::chrono::steady_clock::duration duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The longest time a stop goes unnoticed in a pause: 500 ms is slept as 200, 200 and 100.
  constexpr auto slice = std::chrono::milliseconds(200);
  while (!background.stopping.load()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return true;
    co_await runtime::sleep_for(std::min<std::chrono::steady_clock::duration>(left, slice));
  }
  co_return false;
}

void start_background_loops(AppContext& app, Background& background) {
  start_loop(background, fleet_collect_loop(app, background));
  start_loop(background, monitor_loop(app, background));
}

void stop_background_loops(Background& background) {
  background.stopping.store(true);
  std::unique_lock guard(background.mutex);
  background.ended.wait(guard, [&] { return background.running == 0; });
}

}  // namespace quarn::app
