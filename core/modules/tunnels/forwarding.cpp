#include "core/modules/tunnels/forwarding.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <array>

#include "core/modules/tunnels/socks5.hpp"
#include "core/ssh/channel_stream.hpp"
#include "core/ssh/no_answer.hpp"
#include "core/text/fill.hpp"

namespace quarn::tunnels {

using Strand = asio::strand<asio::io_context::executor_type>;
using asio::experimental::as_tuple;
using asio::ip::tcp;
using runtime::Task;

// The listening socket of a Local or SOCKS tunnel. All work on the acceptor happens on its
// strand, so closing it from stop_forward cannot race the accept loop.
struct Listener {
  explicit Listener(Strand s) : strand(s), acceptor(s) {}
  Strand strand;
  tcp::acceptor acceptor;
};

namespace {

constexpr std::string_view loopback = "127.0.0.1";
constexpr auto cancel_answer_limit = std::chrono::seconds(10);

std::string system_text(const asio::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<std::shared_ptr<Listener>, std::string> open_listener(std::uint16_t port) {
  auto listener = std::make_shared<Listener>(asio::make_strand(runtime::io()));
  const tcp::endpoint endpoint(asio::ip::make_address_v4(loopback), port);
  asio::error_code ec;
  listener->acceptor.open(endpoint.protocol(), ec);
  if (!ec) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener->acceptor.bind(endpoint, ec);
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(text::fill("Could not listen on {}:{}: {}", loopback, port,
                                     system_text(ec)));
  }
  return listener;
}

// Serves one accepted connection on its own strand.
using ConnectionBody = Task<void> (*)(tcp::socket socket, std::shared_ptr<ssh::Session> session,
                                      std::string host, std::uint16_t port);

Task<void> accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<ssh::Session> session,
                       std::string host, std::uint16_t port, ConnectionBody body) {
  while (true) {
    auto strand = asio::make_strand(runtime::io());
    auto [ec, socket] = co_await listener->acceptor.async_accept(strand, as_tuple(asio::use_awaitable));
    if (ec) break;
    asio::co_spawn(strand, body(std::move(socket), session, host, port), asio::detached);
  }
  asio::error_code ignored;
  listener->acceptor.close(ignored);
}

// The receive buffer of an accepted connection. The tunnel itself holds at most its channel's
// queue of a connection's bytes, but the kernel grows a socket's receive buffer by itself, to
// many megabytes when the tunnel reads quickly, and a far end that stopped reading then left those
// megabytes with the kernel as well. The client is on this computer, so a small fixed buffer costs
// no speed.
constexpr int kAcceptedReceiveBytes = 256 * 1024;

void fix_receive_buffer(tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(kAcceptedReceiveBytes), ignored);
}

std::pair<std::string, std::uint16_t> peer_of(const tcp::socket& socket) {
  asio::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return {std::string(loopback), 0};
  return {peer.address().to_string(), peer.port()};
}

Task<void> local_forward_connection(tcp::socket socket, std::shared_ptr<ssh::Session> session,
                                    std::string host, std::uint16_t port) {
  fix_receive_buffer(socket);
  auto [origin, origin_port] = peer_of(socket);
  auto opening = session->client->open_direct_tcpip(host, port, origin, origin_port);
  auto channel = co_await std::move(opening);
  if (!channel) co_return;  // the socket closes with this frame
  auto pumping = ssh::pump_channel_stream(std::move(*channel), std::move(socket));
  co_await std::move(pumping);
}

Task<void> socks_connection(tcp::socket socket, std::shared_ptr<ssh::Session> session,
                            std::string, std::uint16_t) {
  fix_receive_buffer(socket);
  auto reading = socks5_read_request(socket);
  auto request = co_await std::move(reading);
  if (!request) co_return;
  auto [origin, origin_port] = peer_of(socket);
  auto opening = session->client->open_direct_tcpip(request->host, request->port, origin,
                                                    origin_port);
  auto channel = co_await std::move(opening);
  if (!channel) {
    auto refusing = socks5_reply(socket, socks5_refused);
    co_await std::move(refusing);
    co_return;
  }
  auto answering = socks5_reply(socket, socks5_succeeded);
  if (!co_await std::move(answering)) {
    auto closing = channel->close();
    co_await std::move(closing);
    co_return;
  }
  auto pumping = ssh::pump_channel_stream(std::move(*channel), std::move(socket));
  co_await std::move(pumping);
}

ForwardStart start_listening(std::shared_ptr<ssh::Session> session, std::uint16_t listen_port,
                             std::string host, std::uint16_t port, ConnectionBody body) {
  auto listener = open_listener(listen_port);
  if (!listener) return std::unexpected(listener.error());
  asio::co_spawn((*listener)->strand,
                 accept_loop(*listener, std::move(session), std::move(host), port, body),
                 asio::detached);
  return ForwardHandle{*listener, std::nullopt};
}

}  // namespace

Task<ForwardStart> start_local_forward(std::shared_ptr<ssh::Session> session,
                                       std::uint16_t listen_port, std::string target_host,
                                       std::uint16_t target_port) {
  co_return start_listening(std::move(session), listen_port, std::move(target_host), target_port,
                            &local_forward_connection);
}

Task<ForwardStart> start_socks_proxy(std::shared_ptr<ssh::Session> session,
                                     std::uint16_t listen_port) {
  co_return start_listening(std::move(session), listen_port, std::string(), 0, &socks_connection);
}

Task<ForwardStart> start_remote_forward(std::shared_ptr<ssh::Session> session,
                                        std::string bind_address, std::uint16_t port,
                                        std::string target_host, std::uint16_t target_port) {
  session->remote_forwards->add(bind_address, port, {target_host, target_port});
  auto asking = session->client->listen_forward(bind_address, port);
  auto listening = co_await std::move(asking);
  if (!listening) {
    session->remote_forwards->remove(bind_address, port);
    // A link that stopped answering is not a refusal, and its disconnect may be a minute away.
    if (listening.error() == ssh::kNoAnswerText)
      co_return std::unexpected(text::fill(
          "The server did not answer the request to listen on {}:{}.", bind_address, port));
    co_return std::unexpected(text::fill("The server refused to listen on {}:{} ({})", bind_address,
                                        port, listening.error()));
  }
  const std::uint32_t bound = port != 0 ? port : *listening;
  if (bound != port) {
    session->remote_forwards->remove(bind_address, port);
    session->remote_forwards->add(bind_address, bound, {target_host, target_port});
  }
  co_return ForwardHandle{nullptr, ForwardHandle::Remote{session, bind_address, bound}};
}

Task<void> stop_forward(ForwardHandle handle) {
  if (handle.listener) {
    auto listener = handle.listener;
    auto closing = asio::co_spawn(
        listener->strand,
        [listener]() -> Task<void> {
          asio::error_code ignored;
          listener->acceptor.close(ignored);
          co_return;
        },
        asio::use_awaitable);
    co_await std::move(closing);
  }
  if (handle.remote) {
    auto& remote = *handle.remote;
    if (!remote.session->closed()) {
      // A connection that is being dropped may never answer, and the tunnel locks are held across
      // this wait: the cancel runs on its own and the stop waits for it a bounded time.
      using namespace asio::experimental::awaitable_operators;
      using Answered = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
      auto ex = co_await asio::this_coro::executor;
      auto answered = std::make_shared<Answered>(ex, 1);
      asio::co_spawn(
          ex,
          [client = remote.session->client, address = remote.bind_address,
           port = static_cast<std::uint16_t>(remote.port), answered]() -> Task<void> {
            auto cancelling = client->cancel_forward(address, port);
            co_await std::move(cancelling);
            answered->try_send(asio::error_code{}, 0);
          },
          asio::detached);
      asio::steady_timer limit(ex, cancel_answer_limit);
      auto either = answered->async_receive(as_tuple(asio::use_awaitable)) ||
                    limit.async_wait(as_tuple(asio::use_awaitable));
      co_await std::move(either);
    }
    remote.session->remote_forwards->remove(remote.bind_address, remote.port);
  }
}

}  // namespace quarn::tunnels
