#pragma once
// Handing a value to a channel from code that must not wait.
#include <asio.hpp>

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

}  // namespace quarn::runtime
