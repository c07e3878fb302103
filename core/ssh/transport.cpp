#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "core/ssh/transport.hpp"

#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include "core/runtime/channel_send.hpp"
#include "core/ssh/channel_core.hpp"
#include "core/ssh/channel_stream.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

struct Handshake {
  bool ok = false;
  std::string error;
  std::optional<HostKey> key;
  bool changed = false;
  // A matching entry of the trust file does not decode: the user may forget it.
  bool damaged = false;
};

ssh_session new_session(const std::string& host, uint16_t port, int fd,
                        std::chrono::seconds limit, const std::string& host_key_algorithms) {
  // A peer that goes away mid-write must fail that write, not end the whole process: writes to a
  // closed socket or pipe raise SIGPIPE unless it is ignored.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  const ClientConfig config = ssh_client_config();
  ssh_session s = ssh_new();
  int no = 0;
  unsigned int port_value = port;
  long timeout = limit.count();
  uint64_t rekey_data = config.rekey_bytes;
  uint32_t rekey_time = static_cast<uint32_t>(config.rekey_interval.count());
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_value);
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // The host-key check is ours (the app's own trust file); libssh must not consult the user's.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_data);
  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time);
  if (!host_key_algorithms.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, host_key_algorithms.c_str());
  return s;
}

Handshake handshake(ssh_session s, const std::string& host, uint16_t port, bool capture_only,
                    const std::optional<HostKeyPin>& pin) {
  Handshake h;
  if (ssh_connect(s) != SSH_OK) {
    h.error = ssh_get_error(s);
    return h;
  }
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) {
    h.error = ssh_get_error(s);
    return h;
  }
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK) {
    std::string blob;
    if (base64_decode(b64, blob)) h.key = HostKey{std::move(blob)};
    ssh_string_free_char(b64);
  }
  ssh_key_free(key);
  if (!h.key) {
    h.error = "The server's host key could not be read.";
    return h;
  }
  if (capture_only) {
    h.error = "The host key was not checked.";
    return h;
  }
  std::string why;
  const auto verdict = pin ? check_pinned_host_key(known_hosts_file(), *pin, *h.key, &why)
                           : check_host_key(known_hosts_file(), host, port, *h.key, &why);
  switch (verdict) {
    case HostKeyVerdict::known:
    case HostKeyVerdict::unknown:
      h.ok = true;
      break;
    case HostKeyVerdict::changed:
      h.changed = true;
      break;
    case HostKeyVerdict::unreadable:
      // libssh reads no trust file here and has nothing to say; the reason is the system's.
      h.error = why;
      break;
    case HostKeyVerdict::damaged:
      h.error = why;
      h.damaged = true;
      break;
  }
  return h;
}

ConnectError unreachable(std::string_view error_text, const std::string& host, uint16_t port) {
  auto line = text::first_nonempty_line(error_text);
  if (line.empty()) line = text::fill("No response from {}:{}", host, port);
  return {ConnectError::Kind::unreachable, line};
}

ConnectError timed_out(const std::string& host, uint16_t port) {
  return {ConnectError::Kind::unreachable, text::fill("No response from {}:{} (timed out)", host, port)};
}

// A direct TCP connection: each resolved address in turn, under the deadline.
// Kept alive by the caller: host.
Task<std::expected<int, ConnectError>> tcp_connect(const std::string& host, uint16_t port,
                                                   Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  asio::ip::tcp::socket socket(ex);
  asio::steady_timer timer(ex, deadline);
  auto attempt = [&]() -> Task<asio::error_code> {
    const std::string service = std::to_string(port);
    auto [rec, endpoints] = co_await resolver.async_resolve(
        host, service, asio::experimental::as_tuple(asio::use_awaitable));
    if (rec) co_return rec;
    auto [cec, ep] = co_await asio::async_connect(
        socket, endpoints, asio::experimental::as_tuple(asio::use_awaitable));
    co_return cec;
  };
  // Named awaitables: g++ 12 can destroy temporaries inside a co_await operand twice.
  auto attempting = attempt();
  auto waiting = timer.async_wait(asio::use_awaitable);
  auto either = std::move(attempting) || std::move(waiting);
  auto result = co_await std::move(either);
  if (result.index() == 1) co_return std::unexpected(timed_out(host, port));
  if (auto ec = std::get<0>(result))
    co_return std::unexpected(unreachable(ec.message(), host, port));
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return socket.release();
}

// A direct-tcpip channel of the jump host, bridged to one end of a socket pair; libssh gets the
// other end as its socket.
// Kept alive by the caller: host.
Task<std::expected<int, ConnectError>> tunnel_connect(std::shared_ptr<Client> via,
                                                      const std::string& host, uint16_t port,
                                                      Clock::time_point deadline) {
  using Opened = std::expected<Channel, ChannelError>;
  using Answer =
      asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<Opened>)>;
  auto ex = co_await asio::this_coro::executor;
  // The jump host answers the open only when its own connect ends: for an address that drops
  // packets, after its kernel's SYN retries (some two minutes). An open cannot be taken back, so
  // it runs on by itself and the limit is awaited beside it; a channel it opens too late is
  // closed unused. It holds the jump connection's engine, not its client, so dropping the client
  // still ends that connection (and the open with it).
  auto answer = std::make_shared<Answer>(ex, 1);
  auto opening = via->open_direct_tcpip(host, port, "127.0.0.1", 0);
  asio::co_spawn(ex, std::move(opening), [answer](std::exception_ptr, Opened opened) {
    runtime::send_to_channel(*answer, std::make_shared<Opened>(std::move(opened)));
  });
  asio::steady_timer timer(ex, deadline);
  // Named awaitables: g++ 12 can destroy temporaries inside a co_await operand twice.
  auto receiving = answer->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  auto waiting = timer.async_wait(asio::use_awaitable);
  auto either = std::move(receiving) || std::move(waiting);
  auto result = co_await std::move(either);
  if (result.index() == 1) co_return std::unexpected(timed_out(host, port));
  auto opened = std::get<1>(std::get<0>(std::move(result)));
  if (!opened || !*opened)
    co_return std::unexpected(ConnectError{
        ConnectError::Kind::unreachable,
        text::fill("The jump host could not reach {}:{} ({})", host, port,
                   opened ? opened->error().text : std::string("The connection is closed."))});
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    co_return std::unexpected(unreachable(std::strerror(errno), host, port));
  // On a strand of its own: the copy's two directions share the socket.
  auto strand = asio::make_strand(runtime::io());
  asio::local::stream_protocol::socket ours(strand, asio::local::stream_protocol(), fds[0]);
  asio::co_spawn(strand, pump_channel_stream(std::move(**opened), std::move(ours)), asio::detached);
  co_return fds[1];
}

struct ForwardedChannels {
  std::weak_ptr<Engine> engine;
  std::shared_ptr<RemoteForwards> forwards;
};

Task<void> forward_pump(ForwardTarget target, Channel channel) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  asio::ip::tcp::socket socket(ex);
  const std::string service = std::to_string(target.port);
  auto [rec, endpoints] = co_await resolver.async_resolve(
      target.host, service, asio::experimental::as_tuple(asio::use_awaitable));
  if (!rec) {
    auto [cec, ep] = co_await asio::async_connect(
        socket, endpoints, asio::experimental::as_tuple(asio::use_awaitable));
    if (!cec) {
      co_await pump_channel_stream(std::move(channel), std::move(socket));
      co_return;
    }
  }
  co_await channel.close();
}

// Server-opened "forwarded-tcpip" channels: served when a remote forward is registered for the
// port, else refused.
int on_message(ssh_session, ssh_message message, void* userdata) {
  auto* fc = static_cast<ForwardedChannels*>(userdata);
  if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
      ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP)
    return 1;
  auto engine = fc->engine.lock();
  const char* address = ssh_message_channel_request_open_destination(message);
  int port = ssh_message_channel_request_open_destination_port(message);
  auto target = fc->forwards->find(address ? address : "", static_cast<uint32_t>(port));
  if (!engine || !target) return 1;
  ssh_channel ch = ssh_message_channel_request_open_reply_accept(message);
  if (!ch) return 0;
  auto core = std::make_shared<ChannelCore>(engine, ch);
  core->attach();
  // On a strand of its own: the copy's two directions share the socket.
  asio::co_spawn(asio::make_strand(runtime::io()), forward_pump(*target, Channel(core)),
                 asio::detached);
  return 0;
}

}  // namespace

Task<std::expected<Transport, TransportFailure>> ssh_open_transport(std::string host, uint16_t port,
                                                                    std::chrono::seconds limit,
                                                                    std::shared_ptr<Client> via,
                                                                    bool capture_only,
                                                                    std::optional<HostKeyPin> pin) {
  const auto deadline = Clock::now() + limit;
  // Not `via ? co_await ... : co_await ...`: g++ 12 destroys the class-type result of such a
  // conditional twice (a failed connect's message was read after it was freed, then freed again).
  std::expected<int, ConnectError> fd;
  if (via) {
    auto connecting = tunnel_connect(via, host, port, deadline);
    fd = co_await std::move(connecting);
  } else {
    auto connecting = tcp_connect(host, port, deadline);
    fd = co_await std::move(connecting);
  }
  if (!fd) co_return std::unexpected(TransportFailure{fd.error(), std::nullopt});

  const std::string algorithms =
      pin ? trusted_host_key_algorithms(known_hosts_file(), pin->host_field) : std::string();
  auto engine = Engine::start(new_session(host, port, *fd, limit, algorithms), *fd);
  // Captured from locals: this compiler copies coroutine parameters into lambdas wrongly.
  const std::string target = host;
  const uint16_t target_port = port;
  const bool capture = capture_only;
  const std::optional<HostKeyPin> pinned = pin;
  UniqueFunction<Handshake()> step = [s = engine->session(), target, target_port, capture, pinned] {
    return handshake(s, target, target_port, capture, pinned);
  };
  auto shaking = run_with_limit<Handshake>(engine, std::move(step),
                                           Handshake{false, "The connection is closed."}, deadline);
  auto shake = co_await std::move(shaking);
  if (!shake) {
    engine->abort();
    co_return std::unexpected(TransportFailure{timed_out(host, port), std::nullopt});
  }
  if (!shake->ok) {
    engine->abort();
    // libssh's own wait ends at the same limit and may report it first, in its own words.
    if (!shake->changed && Clock::now() >= deadline)
      co_return std::unexpected(TransportFailure{timed_out(host, port), shake->key});
    if (shake->changed)
      co_return std::unexpected(
          TransportFailure{{ConnectError::Kind::host_key_changed, ""}, shake->key});
    if (shake->damaged)
      co_return std::unexpected(
          TransportFailure{{ConnectError::Kind::unreachable, shake->error, true}, shake->key});
    co_return std::unexpected(TransportFailure{unreachable(shake->error, host, port), shake->key});
  }
  co_return Transport{engine, shake->key, std::make_shared<RemoteForwards>()};
}

std::shared_ptr<Client> start_client(Transport& transport) {
  auto engine = transport.engine;
  auto config = ssh_client_config();
  auto forwarded =
      std::make_shared<ForwardedChannels>(ForwardedChannels{engine, transport.forwards});
  engine->post([engine, forwarded, config] {
    if (engine->ended()) return;
    // Long blocking waits are over; a global request that needs a blocking exchange gets a
    // bound of its own.
    long timeout = 30;
    ssh_options_set(engine->session(), SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_set_message_callback(engine->session(), on_message, forwarded.get());
    engine->on_end([forwarded] {});
    engine->begin_event_loop(config.keepalive_interval, config.keepalive_limit);
  });
  return std::make_shared<Client>(engine);
}

}  // namespace quarn::ssh
