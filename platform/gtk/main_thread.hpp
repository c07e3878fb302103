#pragma once
// GTK may only be touched from the thread that runs its main loop. Work from other threads is
// queued to that loop, in order.
#include <functional>
#include <future>
#include <type_traits>

namespace quarn::platform {

// Records the calling thread as the GTK thread; called once by main before anything is posted.
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main loop later (also when called from the main thread).
void post_to_main(std::function<void()> work);

// Runs `work` on the main loop and waits for its result; runs it at once on the main thread.
template <class F>
auto call_on_main(F work) -> std::invoke_result_t<F> {
  if (on_main_thread()) return work();
  using R = std::invoke_result_t<F>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  post_to_main([done, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      done->set_value();
    } else {
      done->set_value(work());
    }
  });
  return result.get();
}

}  // namespace quarn::platform
