#pragma once
// Runs blocking work (a prompt, a dialog, a download) on a thread of its own and resumes the
// awaiting task on the runtime with its result, so that no runtime worker waits on it.
#include "core/runtime/runtime.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace quarn::app {

// `fallback` is the result when no thread can be started.
template <class F, class R = std::invoke_result_t<F&>>
runtime::Task<R> run_blocking(F work, R fallback) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [work = std::move(work), fallback = std::move(fallback)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler, runtime::io().get_executor());
        using Handler = decltype(handler);
        auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto finish = [executor, shared](R result) {
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            std::move (**shared)(std::move(result));
          });
        };
        try {
          std::thread([work = std::move(work), finish]() mutable { finish(work()); }).detach();
        } catch (const std::system_error&) {
          finish(std::move(fallback));
        }
      },
      asio::use_awaitable);
}

}  // namespace quarn::app
