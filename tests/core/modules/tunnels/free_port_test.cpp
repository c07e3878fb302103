/*
 * Checks on the loopback address that the port search moves past a port another socket holds and
 * falls back to its start value when it has nothing better to offer.
 */
#include "core/modules/tunnels/free_port.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

namespace quarn::tunnels {
namespace {

TEST(FreePortTest, SkipsTakenPortsAndNeverTries65535) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 let the system choose, so no fixed number has to be unused here.
  const auto port = taken.local_endpoint().port();
  const auto found = find_free_local_port(port);
  EXPECT_GT(found, port);
  // The answer is free: it can be bound at once.
  asio::ip::tcp::acceptor proof(io, {asio::ip::make_address("127.0.0.1"), found});
  EXPECT_EQ(find_free_local_port(65535), 65535);
}

TEST(FreePortTest, AnswersTheStartWhenNothingUpTo65534IsFree) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io);
  taken.open(asio::ip::tcp::v4());
  asio::error_code ec;
  // The error-code overload turns a failed bind into a skip instead of an exception.
  taken.bind({asio::ip::make_address("127.0.0.1"), 65534}, ec);
  if (ec) GTEST_SKIP() << "65534 is in use by another program";
  taken.listen();
  EXPECT_EQ(find_free_local_port(65534), 65534);
}

}  // namespace
}  // namespace quarn::tunnels
