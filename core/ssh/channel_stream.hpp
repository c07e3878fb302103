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
  auto to_channel = [&]() -> Task<void> {
    // Large reads: each chunk is one hand-over to the connection's thread, which cuts it into
    // packets; the write returns at once while less than its limit is queued.
    std::vector<char> buf(131072);
    while (true) {
      auto [ec, n] = co_await socket.async_read_some(
          asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
      if (n > 0) {
        auto writing = channel.write(std::string(buf.data(), n));
        if (!co_await std::move(writing)) break;
      }
      if (ec == asio::error::eof) {
        co_await channel.send_eof();
        co_return;
      }
      if (ec) break;
    }
    co_await channel.close();
  };
  auto to_socket = [&]() -> Task<void> {
    while (auto ev = co_await channel.next()) {
      if (ev->kind == ChannelEvent::Kind::data) {
        auto [ec, n] = co_await asio::async_write(
            socket, asio::buffer(ev->bytes), asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) break;
      } else if (ev->kind == ChannelEvent::Kind::eof) {
        asio::error_code ignored;
        socket.shutdown(asio::socket_base::shutdown_send, ignored);
      } else if (ev->kind == ChannelEvent::Kind::close) {
        break;
      }
    }
    // The channel is done: stop reading the socket as well.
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
