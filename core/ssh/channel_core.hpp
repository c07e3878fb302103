#pragma once
// The engine-side state of one channel (internal to core/ssh).
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/ssh/channel.hpp"
#include "core/ssh/engine.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

struct ChannelCore : std::enable_shared_from_this<ChannelCore> {
  using Queue = asio::experimental::concurrent_channel<void(asio::error_code, ChannelEvent)>;
  using RequestResult = std::expected<void, ChannelError>;
  using WriteResult = std::expected<void, std::string>;

  ChannelCore(std::shared_ptr<Engine> engine, ssh_channel channel);
  ~ChannelCore();

  // Engine thread: installs the callbacks and registers the channel with the engine.
  void attach();
  // Engine thread: moves waiting messages into the reader's queue and reads what libssh holds
  // back once there is room again.
  void flush();
  // Engine thread: the handle was dropped; free the libssh channel.
  void release();

  void deliver(ChannelEvent event);
  void drain_held_back();
  bool turn(bool ending);
  void end_of_connection();
  void fail_waiting(const char* why);
  void add_request(UniqueFunction<int()> attempt, Completion<RequestResult> done);
  // Queues `bytes` and the end of input behind the writes already queued, none of them waited
  // for; `done` learns whether the end of input was sent.
  void end_input(std::string bytes, Completion<bool> done);

  // Engine thread: reads the channel's input from `fd` (Channel::feed_from), which it owns.
  void start_feed(int fd, Completion<bool> done);
  // Engine thread: ends the feed, closing its descriptor; `done` learns whether the end of input
  // was queued (else the caller closes the channel).
  void finish_feed(bool at_eof);
  static int on_feed_readable(socket_t fd, int revents, void* userdata);
  void read_feed();
  void feed_turn();

  std::shared_ptr<Engine> engine;
  ssh_channel channel;
  ssh_channel_callbacks_struct callbacks{};
  Queue queue;

  // Engine thread only.
  std::deque<ChannelEvent> pending;
  size_t pending_bytes = 0;
  bool held_back = false;  // libssh keeps unread data: the window is not refilled
  bool closed = false;     // close message delivered, or the connection ended
  bool released = false;
  bool counted = false;  // one of the engine's session channels until released
  bool gone_pending = false;         // the end of the connection still has to reach the reader
  std::atomic<bool> backlog{false};  // messages wait on the engine side for room in the queue
  struct Write {
    std::string bytes;
    size_t offset = 0;
    Completion<WriteResult> done;
  };
  std::deque<Write> writes;
  // Takes every queued write out, with its bytes out of the count.
  std::deque<Write> take_writes();
  // Bytes of `writes` that libssh has not taken yet, the writers waiting for room below the
  // limit, and the failure that ended the writing. A writer adds its bytes to the count before it
  // hands them over (see Channel::write), so the count is shared; `writes_over` tells writers that
  // the writing has ended and only the engine can say how.
  std::atomic<size_t> queued_bytes{0};
  std::atomic<bool> writes_over{false};
  std::deque<Completion<WriteResult>> room_waiters;
  std::optional<std::string> write_error;
  struct Request {
    UniqueFunction<int()> attempt;
    Completion<RequestResult> done;
    bool sent = false;
  };
  std::deque<Request> requests;
  // The socket read on this thread, while fewer than the limit's bytes wait in `writes`.
  struct Feed {
    explicit Feed(int f, Completion<bool> d) : fd(f), done(std::move(d)) {}
    int fd;
    bool watched = false;
    enum class State { reading, eof, failed } state = State::reading;
    std::string spare;
    Completion<bool> done;
  };
  std::unique_ptr<Feed> feed;
};

std::string channel_error_text(ssh_session session);

}  // namespace quarn::ssh
