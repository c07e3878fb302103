#pragma once
// A signed-in SSH connection (the `client` of a session): opens channels and sends global
// requests. Dropping the last handle disconnects. Holds no libssh types, so feature code may use
// it through the session.
#include <atomic>
#include <climits>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/channel.hpp"

namespace quarn::ssh {

class Engine;

// Why a command could not be started: `opening` when the channel itself could not be opened.
struct ExecStartError {
  bool opening = false;
  ChannelError error;
};

class Client {
 public:
  explicit Client(std::shared_ptr<Engine> engine);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The connection has ended (closed by either side, the network, or the keepalive).
  bool ended() const;

  // Session channels open on this connection, and whether the server refused another at as many
  // as are open now (its MaxSessions, as far as it has shown it): such a connection is passed
  // over until one of its channels is dropped.
  int session_channels() const;
  bool full() const;
  void note_refusal();

  // One attempt at opening a session channel (exec, pty, subsystem); see
  // open_channel_with_retry for the other connections and retries on refusals.
  Task<std::expected<Channel, ChannelError>> open_session();
  // One attempt at opening a session channel and starting `command` on it, as open_session and
  // request_exec would, in one hand-over to the connection. Once the channel is open, the text of
  // `input` is taken from it and sent right behind the request, and the end of input follows: the
  // command reads all it will ever get. An attempt whose channel does not open leaves `input` as
  // it was, for the next attempt.
  Task<std::expected<Channel, ExecStartError>> open_session_exec(
      std::string command, std::shared_ptr<std::string> input);
  // A "direct-tcpip" channel to host:port, used as a byte stream with half-close.
  Task<std::expected<Channel, ChannelError>> open_direct_tcpip(std::string host, uint16_t port,
                                                               std::string originator,
                                                               uint16_t originator_port);
  // "tcpip-forward": the server listens on address:port (0: a port of its choice) and answers
  // the port it listens on. Connections arriving there are served through the session's
  // remote forwards table.
  Task<std::expected<uint16_t, std::string>> listen_forward(std::string address, uint16_t port);
  Task<std::expected<void, std::string>> cancel_forward(std::string address, uint16_t port);

  // Sends the disconnect (by application) and ends the connection; returns once it is done.
  // Already ended: nothing happens.
  Task<void> disconnect();

  const std::shared_ptr<Engine>& engine() const { return engine_; }

 private:
  std::shared_ptr<Engine> engine_;
  std::atomic<int> refused_at_{INT_MAX};
};

}  // namespace quarn::ssh
