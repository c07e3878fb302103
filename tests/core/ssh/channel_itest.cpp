// The channel kinds that terminals, tunnels and file transfers build on, on one connection.
#include <gtest/gtest.h>

#include "core/ssh/channel_stream.hpp"
#include "core/ssh/exec.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::connect_or_fail;
using test::key_server;

// Reads a channel to its end; returns the data and the exit status.
Task<std::pair<std::string, std::optional<int>>> drain(Channel ch) {
  std::string data;
  std::optional<int> status;
  // The exit status is an event of its own, so reading goes on until next() gives nothing instead
  // of stopping at the status or at the last data.
  while (auto ev = co_await ch.next()) {
    if (ev->kind == ChannelEvent::Kind::data) data += ev->bytes;
    if (ev->kind == ChannelEvent::Kind::exit_status) status = ev->exit_status;
  }
  co_return std::pair{data, status};
}

TEST(ChannelLoopback, PtyShell) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto body = [&]() -> Task<std::pair<std::string, std::optional<int>>> {
    auto ch = co_await open_channel_with_retry(*s);
    EXPECT_TRUE(ch);
    PtyRequest pty;
    pty.cols = 100;
    pty.rows = 30;
    EXPECT_TRUE(co_await ch->request_pty(pty));
    EXPECT_TRUE(co_await ch->request_shell());
    // The terminal starts at 100 by 30 and is resized before any input is written. stty prints
    // rows first, so "40 120" in the output shows that the new size arrived.
    EXPECT_TRUE(co_await ch->window_change(120, 40, 0, 0));
    // The exit ends the shell, which lets drain finish, and 7 cannot be mistaken for an ordinary
    // success.
    std::string input = "stty size; tty; exit 7\n";
    co_await ch->write(std::move(input));
    co_return co_await drain(*ch);
  };
  auto [data, status] = runtime::block_on(body());
  EXPECT_NE(data.find("40 120"), std::string::npos) << data;
  EXPECT_NE(data.find("/dev/pts/"), std::string::npos) << data;
  EXPECT_EQ(status, 7);
}

TEST(ChannelLoopback, SftpSubsystemAnswersInit) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto body = [&]() -> Task<std::string> {
    auto ch = co_await open_channel_with_retry(*s);
    std::string name = "sftp";
    EXPECT_TRUE(co_await ch->request_subsystem(std::move(name)));
    // SSH_FXP_INIT, version 3.
    std::string init("\0\0\0\5\1\0\0\0\3", 9);
    // The packet is a four-byte length of 5, the type 1 and a four-byte version. Its size is given
    // as 9 because the zero bytes would otherwise end the string at once.
    co_await ch->write(std::move(init));
    auto ev = co_await ch->next();
    co_await ch->close();
    co_return ev ? ev->bytes : std::string();
  };
  auto reply = runtime::block_on(body());
  // A version answer has at least four length bytes, one type byte and four version bytes; the
  // type is therefore at index 4.
  ASSERT_GE(reply.size(), 9u);
  EXPECT_EQ(reply[4], 2);  // SSH_FXP_VERSION
}

// A TCP echo server on loopback for one connection.
struct EchoServer {
  // Port 0 lets the system pick a free port. The acceptor listens from construction on, so port()
  // is valid and a client can queue before serve_one runs.
  asio::ip::tcp::acceptor acceptor{runtime::io(), {asio::ip::make_address("127.0.0.1"), 0}};
  uint16_t port() const { return acceptor.local_endpoint().port(); }
  void serve_one() {
    // The coroutine runs detached and reaches the acceptor through this, so the EchoServer must
    // stay alive until its connection has been accepted.
    asio::co_spawn(
        runtime::io(),
        [this]() -> Task<void> {
          auto sock = co_await acceptor.async_accept(asio::use_awaitable);
          char buf[4096];
          while (true) {
            auto [ec, n] = co_await sock.async_read_some(
                asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
            // Bytes are echoed before the error is looked at, so data that arrives together with
            // an error is not dropped. At end of file the loop ends and the socket closes, which
            // ends the client's reading too.
            if (n) co_await asio::async_write(sock, asio::buffer(buf, n), asio::use_awaitable);
            if (ec) break;
          }
        },
        asio::detached);
  }
};

TEST(ChannelLoopback, DirectTcpipIsAByteStreamWithHalfClose) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  EchoServer echo;
  echo.serve_one();
  auto body = [&]() -> Task<std::string> {
    std::string host = "127.0.0.1", origin = "127.0.0.1";
    auto opening = s->client->open_direct_tcpip(std::move(host), echo.port(), std::move(origin), 0);
    auto ch = co_await std::move(opening);
    EXPECT_TRUE(ch);
    std::string payload(100000, 'z');
    co_await ch->write(std::move(payload));
    // This ends only the sending direction. The echo server then sees end of file after the whole
    // payload, while its answer can still come back; without it, both sides would wait and the
    // loop below would not end.
    co_await ch->send_eof();
    std::string back;
    while (auto ev = co_await ch->next())
      if (ev->kind == ChannelEvent::Kind::data) back += ev->bytes;
    co_return back;
  };
  EXPECT_EQ(runtime::block_on(body()), std::string(100000, 'z'));

  // A server with forwarding switched off refuses the channel.
  auto nofwd = connect_or_fail(key_server("QUARN_TEST_KEY_USER", "QUARN_TEST_NOFWD_PORT"));
  auto refused =
      runtime::block_on(nofwd->client->open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 0));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().refused);
}

TEST(ChannelLoopback, RemoteForwardReachesTheLocalTarget) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  EchoServer echo;
  echo.serve_one();
  // Port 0 asks the server to choose the port, which is returned and used from here on.
  auto port = runtime::block_on(s->client->listen_forward("127.0.0.1", 0));
  ASSERT_TRUE(port) << port.error();
  ASSERT_NE(*port, 0);
  // The port is known only after the server's answer, so the local target is registered here,
  // before the remote command connects to it.
  s->remote_forwards->add("127.0.0.1", *port, {"127.0.0.1", echo.port()});
  // Python runs on the server and connects to the forwarded port there; "ping" comes back only if
  // the bytes travel to the local echo server and return.
  auto out = runtime::block_on(ssh_exec_collect(
      *s,
      "python3 -c \"import socket; c=socket.create_connection(('127.0.0.1'," +
          std::to_string(*port) + ")); c.sendall(b'ping'); print(c.recv(10).decode())\"",
      std::nullopt, 20s, false));
  EXPECT_EQ(out.stdout_text, "ping\n") << out.stderr_text;
  EXPECT_TRUE(runtime::block_on(s->client->cancel_forward("127.0.0.1", *port)));
}

}  // namespace
}  // namespace quarn::ssh
