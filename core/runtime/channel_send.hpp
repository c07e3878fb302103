#pragma once
// Handing values to and taking them from channels without needless waits.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <tuple>
#include <utility>

namespace quarn::runtime {

// Hands `value` to the channel's next receiver without waiting, and never drops it. asio 1.22's
// buffered channels refuse a try_send after a waiting receive was cancelled (a `||` that another
// branch won) until the next receive starts, whatever room the buffer has: the cancel leaves them
// blocking. A send queued as an operation is taken by that next receive instead. A channel whose
// buffer is really full queues the value the same way, so a wake-up channel may wake its reader
// once more than needed; its readers check for themselves what woke them.
template <class Channel, class Value>
void send_to_channel(Channel& channel, Value value) {
  if (!channel.try_send(asio::error_code{}, value))
    channel.async_send(asio::error_code{}, std::move(value), asio::detached);
}

// The channel's next value and the error it came with, taken at once when one is waiting: a
// receive that could complete at once still resumes through the runtime's queue, often on another
// thread, once for every value.
// Kept alive by the caller: channel.
template <class Value, class Channel>
asio::awaitable<std::pair<asio::error_code, Value>> receive_from_channel(Channel& channel) {
  std::pair<asio::error_code, Value> got;
  const bool taken = channel.try_receive([&](asio::error_code e, Value v) {
    got.first = e;
    got.second = std::move(v);
  });
  if (!taken) {
    auto receiving = channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    std::tie(got.first, got.second) = co_await std::move(receiving);
  }
  co_return got;
}

}  // namespace quarn::runtime
