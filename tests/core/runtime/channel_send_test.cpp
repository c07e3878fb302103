#include "core/runtime/channel_send.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"

namespace quarn::runtime {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// Waits for `waiting` against a short timer that wins, so that its wait is cancelled: the state
// every `||` leaves behind when the other branch comes first.
Task<void> lose_to_a_timer(Task<void> waiting) {
  asio::steady_timer soon(co_await asio::this_coro::executor, 20ms);
  auto timer = soon.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto either = std::move(waiting) || std::move(timer);
  auto won = co_await std::move(either);
  EXPECT_EQ(won.index(), 1u);
}

// A hang shows as a future that is still waiting; it is never a measure of speed.
template <class T>
bool completes(std::future<T>& f) {
  return f.wait_for(20s) == std::future_status::ready;
}

TEST(ChannelSend, AValueSentAfterACancelledReceiveReachesTheNextReceive) {
  Signal signal(io().get_executor(), 1);
  auto receive = [&]() -> Task<void> {
    co_await signal.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  };
  block_on(lose_to_a_timer(receive()));
  send_to_channel(signal, 7);
  auto next = spawn_future([&]() -> Task<int> {
    auto [ec, value] = co_await signal.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    co_return ec ? -1 : value;
  }());
  ASSERT_TRUE(completes(next));
  EXPECT_EQ(next.get(), 7);
}

TEST(ChannelSend, ASemaphoreKeepsItsPermitsWhenAWaiterGivesUp) {
  ssh::AsyncSemaphore slots(1);
  block_on(slots.acquire());
  block_on(lose_to_a_timer(slots.acquire()));
  slots.release();
  auto again = spawn_future(slots.acquire());
  ASSERT_TRUE(completes(again));
  slots.release();
}

}  // namespace
}  // namespace quarn::runtime
