// Local and SOCKS tunnels over the loopback sshd carry a byte stream whole and in order both ways,
// whatever the pieces the client writes it in: writes above what the tunnel queues, as large as
// the server's window; many small writes (each read by the tunnel may be a small one); and both
// mixed around the size of the tunnel's reads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/modules/tunnels/forwarding.hpp"
#include "core/modules/tunnels/free_port.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::tunnels {
namespace {

using asio::ip::tcp;
using ssh::test::connect_or_fail;
using ssh::test::key_server;

// Echoes one connection on a thread of its own, and half-closes when the client has.
class Echo {
 public:
  Echo() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      asio::error_code ec;
      acceptor_.accept(socket, ec);
      std::vector<char> buf(50000);
      while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buf), ec);
        if (n) asio::write(socket, asio::buffer(buf.data(), n), ec);
      }
      socket.shutdown(tcp::socket::shutdown_send, ec);
    });
  }
  ~Echo() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Writes `payload` in pieces of the given sizes (the last one repeated to the end) on a thread
// while reading what comes back to its end; a read that waits 30 s ends the exchange.
std::string exchange(tcp::socket& socket, const std::string& payload,
                     const std::vector<std::size_t>& pieces) {
  timeval limit{30, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  socket.set_option(tcp::no_delay(true));
  std::thread sender([&] {
    asio::error_code ec;
    std::size_t at = 0;
    for (std::size_t i = 0; at < payload.size() && !ec; ++i) {
      const std::size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], payload.size() - at);
      asio::write(socket, asio::buffer(payload.data() + at, n), ec);
      at += n;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  });
  std::string back;
  std::vector<char> buf(65536);
  asio::error_code ec;
  while (!ec) {
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    back.append(buf.data(), n);
  }
  sender.join();
  return back;
}

struct Case {
  const char* name;
  std::size_t size;
  std::vector<std::size_t> pieces;
};

const Case kCases[] = {
    {"writes of the server's window, twice the tunnel's queue", 8 << 20, {2 << 20}},
    {"many small writes", 300000, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 97}},
    {"small and large mixed around the read size", 3 << 20,
     {1, 200000, 3, 65535, 131071, 7, 131072, 131073, 65536, 262145, 11}},
};

TEST(ForwardingLoopback, LocalTunnelCarriesTheStreamWholeAndInOrder) {
  auto session = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Echo echo;
    const std::uint16_t port = find_free_local_port(36000);
    auto started = runtime::block_on(start_local_forward(session, port, "127.0.0.1", echo.port()));
    ASSERT_TRUE(started) << started.error();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string payload = patterned(c.size);
    const std::string back = exchange(socket, payload, c.pieces);
    EXPECT_EQ(back.size(), payload.size());
    EXPECT_TRUE(back == payload) << "the bytes came back changed or out of order";
    runtime::block_on(stop_forward(std::move(*started)));
  }
}

// The request may come whole or a byte at a time; the stream after the reply is the tunnel's.
TEST(ForwardingLoopback, SocksTunnelCarriesTheStreamWholeAndInOrder) {
  auto session = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  const std::uint16_t port = find_free_local_port(37000);
  auto started = runtime::block_on(start_socks_proxy(session, port));
  ASSERT_TRUE(started) << started.error();
  for (const bool bytewise : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", request a byte at a time" : ""));
      Echo echo;
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect({asio::ip::make_address("127.0.0.1"), port});
      socket.set_option(tcp::no_delay(true));
      const unsigned char hello[] = {5, 1, 0};
      const unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1,
                                       static_cast<unsigned char>(echo.port() >> 8),
                                       static_cast<unsigned char>(echo.port() & 0xFF)};
      auto send = [&](const unsigned char* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += bytewise ? 1 : size)
          asio::write(socket, asio::buffer(bytes + at, bytewise ? 1 : size));
      };
      unsigned char chosen[2] = {};
      unsigned char reply[10] = {};
      send(hello, sizeof hello);
      asio::read(socket, asio::buffer(chosen));
      ASSERT_EQ(chosen[1], 0);
      send(request, sizeof request);
      asio::read(socket, asio::buffer(reply));
      ASSERT_EQ(reply[1], 0);
      const std::string payload = patterned(c.size);
      const std::string back = exchange(socket, payload, c.pieces);
      EXPECT_EQ(back.size(), payload.size());
      EXPECT_TRUE(back == payload) << "the bytes came back changed or out of order";
    }
  }
  runtime::block_on(stop_forward(std::move(*started)));
}

}  // namespace
}  // namespace quarn::tunnels
