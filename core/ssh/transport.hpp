#pragma once
// Opening the transport of a connection (internal to core/ssh): TCP (or a direct-tcpip channel
// of a jump host), the SSH handshake, and the host-key check against the trust file.
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/ssh/client.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/engine.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/remote_forwards.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

struct Transport {
  std::shared_ptr<Engine> engine;
  std::optional<HostKey> presented;
  std::shared_ptr<RemoteForwards> forwards;
};

struct TransportFailure {
  ConnectError error;
  std::optional<HostKey> presented;  // the key the server showed, when it got that far
};

// With a pin the key must be trusted under the pin's entry (see HostKeyPin).
// With `capture_only` the presented key is recorded and refused without reading or writing the
// trust file (the host-key scan). Under the time limit T; on failure everything opened is closed.
Task<std::expected<Transport, TransportFailure>> ssh_open_transport(std::string host, uint16_t port,
                                                                    std::chrono::seconds limit,
                                                                    std::shared_ptr<Client> via,
                                                                    bool capture_only,
                                                                    std::optional<HostKeyPin> pin = std::nullopt);

// The signed-in connection: the event loop starts (keepalive, forwarded channels) and the
// client handle takes over.
std::shared_ptr<Client> start_client(Transport& transport);

// Runs a blocking sign-in step on the engine thread under a time limit; when the limit passes,
// the connection is cut (which ends the blocking call) and none is returned.
template <class T>
Task<std::optional<T>> run_with_limit(std::shared_ptr<Engine> engine, UniqueFunction<T()> fn,
                                      T fallback, std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // Cutting the connection makes the blocking call fail at once (for example with "Socket
  // error: disconnected"), and on another runtime thread that failure can win the race below:
  // once the limit has passed, the outcome is the time-out whatever finished first.
  std::atomic<bool> limit_passed{false};
  auto watchdog = [&]() -> Task<void> {
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec) {
      limit_passed = true;
      engine->abort();
    }
  };
  auto work = [&]() -> Task<T> {
    auto running = engine->run<T>(std::move(fn), fallback);
    co_return co_await std::move(running);
  };
  // Named awaitables: g++ 12 can destroy temporaries inside a co_await operand twice.
  auto working = work();
  auto watching = watchdog();
  auto either = std::move(working) || std::move(watching);
  auto result = co_await std::move(either);
  if (result.index() != 0 || limit_passed.load()) co_return std::nullopt;
  co_return std::get<0>(std::move(result));
}

}  // namespace quarn::ssh
