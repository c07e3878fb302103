#include "core/modules/tunnels/socks5.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <vector>

#include "core/text/utf8.hpp"

namespace quarn::tunnels {

namespace {

using asio::experimental::as_tuple;

// What the socket holds or takes at once is read or written without waiting: the handshake's
// steps come in one packet each, and an operation that completes at once still resumes through
// the runtime's queue, which made the handshake cost several hand-overs between threads on the
// way of every connection. `done` is how much of the count went through.
std::size_t at_once(asio::ip::tcp::socket& socket, bool reading, std::uint8_t* bytes,
                    std::size_t count) {
  asio::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return 0;
  const std::size_t done = reading ? socket.read_some(asio::buffer(bytes, count), ec)
                                   : socket.write_some(asio::buffer(bytes, count), ec);
  return ec ? 0 : done;
}

// Kept alive by the caller: socket, into.
runtime::Task<bool> read_exactly(asio::ip::tcp::socket& socket, std::uint8_t* into,
                                 std::size_t count) {
  if (count == 0) co_return true;
  const std::size_t got = at_once(socket, true, into, count);
  if (got == count) co_return true;
  auto [ec, n] = co_await asio::async_read(socket, asio::buffer(into + got, count - got),
                                           as_tuple(asio::use_awaitable));
  co_return !ec && n == count - got;
}

// Kept alive by the caller: socket, bytes.
runtime::Task<bool> write_all(asio::ip::tcp::socket& socket, const std::uint8_t* bytes,
                              std::size_t count) {
  const std::size_t put = at_once(socket, false, const_cast<std::uint8_t*>(bytes), count);
  if (put == count) co_return true;
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes + put, count - put),
                                            as_tuple(asio::use_awaitable));
  co_return !ec && n == count - put;
}

}  // namespace

// Kept alive by the caller: socket, reply.
runtime::Task<bool> socks5_reply(asio::ip::tcp::socket& socket, const Socks5Reply& reply) {
  co_return co_await write_all(socket, reply.data(), reply.size());
}

// Kept alive by the caller: socket.
runtime::Task<std::optional<Socks5Request>> socks5_read_request(asio::ip::tcp::socket& socket) {
  std::uint8_t head[4];
  if (!co_await read_exactly(socket, head, 2) || head[0] != 5) co_return std::nullopt;
  std::vector<std::uint8_t> methods(head[1]);
  if (!co_await read_exactly(socket, methods.data(), methods.size())) co_return std::nullopt;
  bool no_auth = false;
  for (auto method : methods) no_auth = no_auth || method == 0;
  const std::uint8_t choice[2] = {5, static_cast<std::uint8_t>(no_auth ? 0x00 : 0xFF)};
  if (!co_await write_all(socket, choice, 2) || !no_auth) co_return std::nullopt;

  if (!co_await read_exactly(socket, head, 4)) co_return std::nullopt;
  if (head[1] != 1) {
    co_await socks5_reply(socket, socks5_command_unsupported);
    co_return std::nullopt;
  }
  Socks5Request request;
  switch (head[3]) {
    case 1: {
      asio::ip::address_v4::bytes_type bytes;
      if (!co_await read_exactly(socket, bytes.data(), bytes.size())) co_return std::nullopt;
      request.host = asio::ip::address_v4(bytes).to_string();
      break;
    }
    case 3: {
      std::uint8_t length = 0;
      if (!co_await read_exactly(socket, &length, 1)) co_return std::nullopt;
      std::string name(length, '\0');
      if (!co_await read_exactly(socket, reinterpret_cast<std::uint8_t*>(name.data()), length))
        co_return std::nullopt;
      request.host = text::lossy_utf8_text(name);
      break;
    }
    case 4: {
      asio::ip::address_v6::bytes_type bytes;
      if (!co_await read_exactly(socket, bytes.data(), bytes.size())) co_return std::nullopt;
      request.host = asio::ip::address_v6(bytes).to_string();
      break;
    }
    default:
      co_return std::nullopt;
  }
  std::uint8_t port[2];
  if (!co_await read_exactly(socket, port, 2)) co_return std::nullopt;
  request.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
  co_return request;
}

}  // namespace quarn::tunnels
