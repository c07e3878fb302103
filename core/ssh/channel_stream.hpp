#pragma once
// Copies bytes both ways between a channel (direct-tcpip or forwarded-tcpip) and a local stream
// socket until both directions have ended. End of data on one side half-closes the other; the
// channel's close ends the whole copy. Errors end it silently.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/ssh/channel.hpp"

namespace quarn::ssh {

template <class Socket>
Task<void> pump_channel_stream(Channel channel, Socket socket) {
  using namespace asio::experimental::awaitable_operators;
  using asio::experimental::as_tuple;
  // The socket is written without waiting while it is ready, and waited on only when it is not:
  // an operation that completes at once still resumes its coroutine through the runtime's
  // queue, often on another thread, and that hand-over cost more than the copy itself. It is
  // read by the connection's own thread, which hands each read to libssh with no hand-over at
  // all.
  asio::error_code nb;
  socket.non_blocking(true, nb);
  auto to_channel = [&]() -> Task<void> {
    auto feeding = channel.feed_from(socket.native_handle());
    if (co_await std::move(feeding)) co_return;
    co_await channel.close();
  };
  auto to_socket = [&]() -> Task<void> {
    while (auto ev = co_await channel.next()) {
      if (ev->kind == ChannelEvent::Kind::data) {
        asio::error_code ec;
        std::size_t written = socket.write_some(asio::buffer(ev->bytes), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          written = 0;
          ec.clear();
        }
        if (!ec && written < ev->bytes.size()) {
          auto [wec, n] = co_await asio::async_write(socket, asio::buffer(ev->bytes) + written,
                                                     as_tuple(asio::use_awaitable));
          ec = wec;
        }
        if (ec) break;
      } else if (ev->kind == ChannelEvent::Kind::eof) {
        asio::error_code ignored;
        socket.shutdown(asio::socket_base::shutdown_send, ignored);
      } else if (ev->kind == ChannelEvent::Kind::close) {
        break;
      }
    }
    // The channel is done: stop reading the socket as well.
    channel.stop_feed();
    asio::error_code ignored;
    socket.close(ignored);
  };
  // Named awaitables: g++ 12 can destroy temporaries inside a co_await operand twice.
  auto writing = to_channel();
  auto reading = to_socket();
  auto both = std::move(writing) && std::move(reading);
  co_await std::move(both);
  co_await channel.close();
}

}  // namespace quarn::ssh
