#pragma once
// Runs blocking work (a prompt, a dialog, a download) on a thread of its own and resumes the
// awaiting task on the runtime with its result, so that no runtime worker waits on it.
#include "core/runtime/runtime.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace quarn::app {

template <class F, class R>
struct BlockingJob {
  F work;
  R fallback;
};

// `fallback` is the result when no thread can be started.
template <class F, class R = std::invoke_result_t<F&>>
runtime::Task<R> run_blocking(F work, R fallback) {
  // Only a plain pointer crosses into the initiation: g++ 12 destroys objects captured there
  // twice when they own memory. The thread takes ownership of the job.
  auto* job = new BlockingJob<F, R>{std::move(work), std::move(fallback)};
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [job](auto handler) {
        auto executor = asio::get_associated_executor(handler, runtime::io().get_executor());
        using Handler = decltype(handler);
        auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto finish = [executor, shared](R result) {
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            std::move (**shared)(std::move(result));
          });
        };
        try {
          std::thread([job, finish] {
            std::unique_ptr<BlockingJob<F, R>> owned(job);
            finish(owned->work());
          }).detach();
        } catch (const std::system_error&) {
          // The thread never started, so the job is still ours.
          std::unique_ptr<BlockingJob<F, R>> owned(job);
          finish(std::move(owned->fallback));
        }
      },
      asio::use_awaitable);
}

}  // namespace quarn::app
