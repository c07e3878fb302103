#pragma once
// One SSH channel of a live connection, used from coroutines on the shared runtime. Exec, pty,
// subsystem (SFTP) and direct-tcpip channels all come out as this type; the connection's engine
// does the protocol work and this handle awaits it. Many channels run on one connection at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"

namespace quarn::ssh {

using runtime::Task;

struct ChannelEvent {
  enum class Kind { data, extended_data, exit_status, exit_signal, eof, close };
  Kind kind = Kind::data;
  std::string bytes;           // data and extended data
  uint32_t extended_type = 0;  // extended data: 1 is standard error
  int exit_status = 0;         // exit status
  std::string signal;          // exit signal: the name without "SIG", as the server sent it
};

// Why opening a channel or a channel request failed: `refused` when the server answered with a
// refusal (an open failure or a request failure), else the connection could not carry it.
struct ChannelError {
  bool refused = false;
  std::string text;
};

struct PtyRequest {
  std::string term = "xterm-256color";
  int cols = 80;
  int rows = 24;
  int width_px = 0;
  int height_px = 0;
};

struct ChannelCore;

class Channel {
 public:
  Channel() = default;
  explicit Channel(std::shared_ptr<ChannelCore> core);
  explicit operator bool() const { return static_cast<bool>(handle_); }

  // The next message of the channel, in arrival order; none once the channel has closed or the
  // connection is gone. One reader at a time. Reading slowly holds the server back (the channel
  // window is not refilled while messages wait here), so an unread channel never fills memory.
  Task<std::optional<ChannelEvent>> next();

  // Queues the bytes; waits only while a megabyte waits behind the server's window.
  Task<std::expected<void, std::string>> write(std::string bytes);
  // Sends what a local stream socket brings, read on the connection's own thread whenever the
  // channel has room (the same limit as write), until the socket's end of input, which goes
  // after its last byte (true), or until it fails, the channel ends or stop_feed is called
  // (false: the caller closes the channel). The socket is made non-blocking, and the channel keeps
  // a descriptor of its own for it until then, so closing the caller's socket does not end the
  // local connection before the feed has ended. Nothing else may write to the channel meanwhile.
  Task<bool> feed_from(int fd);
  void stop_feed();
  // Half-close: the remote side sees end of input; reading goes on.
  Task<void> send_eof();
  // Asks the server to close the channel; returns once the request was handed to the connection.
  Task<void> close();
  // The same without waiting: the request reaches the connection before anything asked of it
  // after this call (a channel opened next, say).
  void close_soon();
  // Closes without waiting for what is queued to be written, failing those writes and the writers
  // that wait for room: a close queued behind them never goes out to a peer that stopped reading.
  void close_now();

  Task<std::expected<void, ChannelError>> request_exec(std::string command);
  Task<std::expected<void, ChannelError>> request_pty(PtyRequest pty);
  Task<std::expected<void, ChannelError>> request_env(std::string name, std::string value);
  Task<std::expected<void, ChannelError>> request_shell();
  Task<std::expected<void, ChannelError>> request_subsystem(std::string name);
  Task<std::expected<void, ChannelError>> window_change(int cols, int rows, int width_px,
                                                        int height_px);

 private:
  struct Handle;
  std::shared_ptr<Handle> handle_;
  bool done_ = false;
};

}  // namespace quarn::ssh
