#pragma once
// Copies bytes both ways between a channel (direct-tcpip or forwarded-tcpip) and a local stream
// socket until both directions have ended. End of data on one side half-closes the other; the
// channel's close ends the whole copy. Errors end it silently.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <string>

#include "core/ssh/channel.hpp"

namespace quarn::ssh {

// Bytes of one read from the socket: each chunk is one hand-over to the connection's thread,
// which cuts it into packets. A little under 128 KiB: the runtime maps every block of 128 KiB or
// more on its own and unmaps it when it is freed, and a chunk of 128 KiB (its string a byte
// more) cost a map, 32 page faults and an unmap, which interrupts the process's other running
// threads to flush their address translations, once for every chunk; this size comes from the
// heap.
constexpr std::size_t kStreamChunkBytes = 131072 - 256;

// Reads what the socket holds without waiting, into a string of its own that the channel write
// then takes as it is. A read that fills little of it is copied into a string of its size, so that
// queued chunks never hold more memory than their bytes (the queue limit counts bytes), and the
// large string is kept for the next read.
template <class Socket>
std::size_t read_stream_chunk(Socket& socket, std::string& spare, std::string& chunk,
                              asio::error_code& ec) {
  std::size_t n = 0;
  spare.resize_and_overwrite(kStreamChunkBytes, [&](char* data, std::size_t size) {
    n = socket.read_some(asio::buffer(data, size), ec);
    return n;
  });
  if (n >= kStreamChunkBytes / 2) {
    chunk = std::move(spare);
    spare = std::string();
  } else {
    chunk.assign(spare.data(), n);
  }
  return n;
}

template <class Socket>
Task<void> pump_channel_stream(Channel channel, Socket socket) {
  using namespace asio::experimental::awaitable_operators;
  using asio::experimental::as_tuple;
  // The socket is read and written without waiting while it is ready, and waited on only when it
  // is not: an operation that completes at once still resumes its coroutine through the
  // runtime's queue, often on another thread, and that hand-over cost more than the copy itself,
  // once for every chunk.
  asio::error_code nb;
  socket.non_blocking(true, nb);
  auto to_channel = [&]() -> Task<void> {
    std::string spare;
    while (true) {
      asio::error_code ec;
      std::string chunk;
      const std::size_t n = read_stream_chunk(socket, spare, chunk, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        auto [wait_ec] = co_await socket.async_wait(Socket::wait_read, as_tuple(asio::use_awaitable));
        if (wait_ec) break;
        continue;
      }
      if (n > 0) {
        // Returns at once while less than its limit is queued.
        auto writing = channel.write(std::move(chunk));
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
