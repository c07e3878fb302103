#pragma once
// The server side of SOCKS version 5 (RFC 1928) as the SOCKS tunnel speaks it: no
// authentication, CONNECT only. It reads exactly the bytes each step needs, so nothing the client
// sends after its request is consumed before the copy starts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <asio.hpp>

#include "core/runtime/runtime.hpp"

namespace quarn::tunnels {

struct Socks5Request {
  std::string host;
  std::uint16_t port = 0;
};

using Socks5Reply = std::array<std::uint8_t, 10>;
inline constexpr Socks5Reply socks5_succeeded = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
inline constexpr Socks5Reply socks5_refused = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
inline constexpr Socks5Reply socks5_command_unsupported = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};

// The greeting and the CONNECT request; none when the exchange ended (the refusals the protocol
// asks for are written before).
runtime::Task<std::optional<Socks5Request>> socks5_read_request(asio::ip::tcp::socket& socket);

// False when the reply could not be written.
runtime::Task<bool> socks5_reply(asio::ip::tcp::socket& socket, const Socks5Reply& reply);

}  // namespace quarn::tunnels
