#pragma once
// The unbounded first-in-first-out queue between a streaming run's callbacks (any thread, never
// blocking) and the one runtime task that batches its output. The queue closes when the last
// writer is gone; once the reader is gone, writes are dropped.
#include <asio/experimental/concurrent_channel.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/channel_send.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::tasks {

namespace detail {

template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;
  bool closed = false;    // every writer gone
  bool released = false;  // the reader gone
  // Holds at most one wake-up: a push or the close while the reader is not waiting leaves one
  // behind, so the reader's next wait returns at once and finds the item.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> wake{
      runtime::io().get_executor(), 1};
  void notify() { runtime::send_to_channel(wake, 0); }
};

}  // namespace detail

// The writing end; shared by the callbacks of one run, closing the queue when the last share
// goes.
template <class T>
class QueueWriter {
 public:
  explicit QueueWriter(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueWriter(const QueueWriter&) = delete;
  QueueWriter& operator=(const QueueWriter&) = delete;
  ~QueueWriter() {
    {
      std::lock_guard guard(state_->mutex);
      state_->closed = true;
    }
    state_->notify();
  }

  void push(T item) {
    {
      std::lock_guard guard(state_->mutex);
      if (state_->released) return;
      state_->items.push_back(std::move(item));
    }
    state_->notify();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReader {
 public:
  explicit QueueReader(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReader(QueueReader&&) noexcept = default;
  QueueReader& operator=(QueueReader&&) noexcept = default;
  ~QueueReader() { release(); }

  // The next item, waiting for it; none once the queue is closed and empty.
  runtime::Task<std::optional<T>> next() {
    while (true) {
      if (auto item = try_next()) co_return item;
      {
        std::lock_guard guard(state_->mutex);
        if (state_->closed && state_->items.empty()) co_return std::nullopt;
      }
      co_await state_->wake.async_receive(asio::use_awaitable);
    }
  }

  // The next item when one is waiting, without waiting.
  std::optional<T> try_next() {
    std::lock_guard guard(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  // Lets go of the queue: what is waiting and what writers still push is dropped.
  void release() {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    state_->released = true;
    state_->items.clear();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<std::shared_ptr<QueueWriter<T>>, QueueReader<T>> make_output_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {std::make_shared<QueueWriter<T>>(state), QueueReader<T>(state)};
}

}  // namespace quarn::tasks
