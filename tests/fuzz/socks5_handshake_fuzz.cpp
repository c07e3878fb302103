// The SOCKS5 tunnel's handshake on any bytes a local client sends: the greeting and the CONNECT
// request are read from a loopback connection, as the tunnel reads them. It may refuse, never
// crash; a request it takes names a host of at most 255 bytes (each as at most three of UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <asio.hpp>

#include "core/modules/tunnels/socks5.hpp"

namespace {

asio::ip::tcp::acceptor& listener() {
  static asio::ip::tcp::acceptor acceptor(
      quarn::runtime::io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  asio::io_context local;
  asio::ip::tcp::socket client(local);
  client.connect(listener().local_endpoint());
  asio::ip::tcp::socket server = listener().accept(runtime::io());
  // The client's bytes then its end: a handshake cut short ends the read, as a closed client does.
  asio::write(client, asio::buffer(data, size));
  client.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::optional<tunnels::Socks5Request> request =
      runtime::block_on(tunnels::socks5_read_request(server));
  if (request && request->host.size() > 255 * 3) std::abort();
  return 0;
}
