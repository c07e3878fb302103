#include <asio/experimental/as_tuple.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/ssh/channel.hpp"
#include "core/ssh/unique_function.hpp"

#include "core/runtime/channel_send.hpp"
#include "core/runtime/heap.hpp"
#include "core/ssh/channel_core.hpp"
#include "core/ssh/connect.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::ssh {
namespace {

// Bytes waiting for the reader (beyond the queue's messages of the client configuration) before
// libssh is asked to hold data back, and so stop refilling the server's window for this channel.
constexpr size_t kHeldBackBytes = 1 << 20;
// Bytes a writer may queue ahead of what libssh has taken (the server's window and the socket):
// a write returns at once below it, so that the next bytes are read while these are sent, and
// waits above it, so that a channel whose server stops reading holds at most this much.
constexpr size_t kQueuedWriteBytes = 1 << 20;
// A fed socket that stopped being read at the limit is read again once half of it is left, so
// that a wake-up reads whole chunks rather than the few kilobytes libssh took since.
constexpr size_t kResumeWriteBytes = kQueuedWriteBytes / 2;
constexpr const char* kGone = "The connection is closed.";
// Bytes of one read of a fed socket: a little under the size the runtime maps on its own, which
// would cost a map, 32 page faults and an unmap for every chunk. A wake-up reads at most two,
// then the turn hands them to libssh.
constexpr size_t kFeedChunkBytes = runtime::kMappedBlockBytes - 256;
constexpr size_t kFeedReadBytes = 2 * kFeedChunkBytes;

ChannelCore* core_of(void* userdata) {
  return static_cast<ChannelCore*>(userdata);
}

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto* core = core_of(userdata);
  // While bytes are held back, the next ones wait behind them in libssh's buffer: delivering
  // these here would let the delivery's flush drain that buffer, these bytes included, before
  // libssh takes them out of it (sent twice, and later ones lost).
  if (core->held_back || core->pending_bytes >= kHeldBackBytes) {
    core->held_back = true;
    return 0;
  }
  ChannelEvent ev;
  ev.kind = is_stderr ? ChannelEvent::Kind::extended_data : ChannelEvent::Kind::data;
  ev.extended_type = is_stderr ? 1 : 0;
  ev.bytes.assign(static_cast<const char*>(data), len);
  core->deliver(std::move(ev));
  return static_cast<int>(len);
}

void on_eof(ssh_session, ssh_channel, void* userdata) {
  auto* core = core_of(userdata);
  core->drain_held_back();
  core->deliver({.kind = ChannelEvent::Kind::eof});
}

// Runs inside libssh's packet handling, possibly nested in a libssh call made by turn():
// waiting requests and writes are settled by the next turn, not here. A request whose reply came
// in the same read as the close has succeeded, and only the next attempt can tell.
void on_close(ssh_session, ssh_channel, void* userdata) {
  auto* core = core_of(userdata);
  core->deliver({.kind = ChannelEvent::Kind::close});
  core->closed = true;
}

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  core_of(userdata)->deliver({.kind = ChannelEvent::Kind::exit_status, .exit_status = status});
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                    void* userdata) {
  core_of(userdata)->deliver(
      {.kind = ChannelEvent::Kind::exit_signal, .signal = signal ? signal : ""});
}

}  // namespace

std::string channel_error_text(ssh_session session) {
  std::string text = ssh_get_error(session);
  return text.empty() ? kGone : text;
}

ChannelCore::ChannelCore(std::shared_ptr<Engine> e, ssh_channel c)
    : engine(std::move(e)), channel(c), queue(runtime::io().get_executor(), ssh_client_config().channel_buffer_messages) {}

ChannelCore::~ChannelCore() = default;

void ChannelCore::attach() {
  callbacks.userdata = this;
  callbacks.channel_data_function = on_data;
  callbacks.channel_eof_function = on_eof;
  callbacks.channel_close_function = on_close;
  callbacks.channel_exit_status_function = on_exit_status;
  callbacks.channel_exit_signal_function = on_exit_signal;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel, &callbacks);
  engine->add_poller([self = shared_from_this()](bool ending) { return self->turn(ending); });
}

void ChannelCore::deliver(ChannelEvent event) {
  if (closed) return;
  pending_bytes += event.bytes.size();
  pending.push_back(std::move(event));
  flush();
}

void ChannelCore::flush() {
  while (!pending.empty() && queue.try_send(asio::error_code{}, pending.front())) {
    pending_bytes -= pending.front().bytes.size();
    pending.pop_front();
  }
  if (pending.empty() && gone_pending && queue.try_send(asio::error::eof, ChannelEvent{}))
    gone_pending = false;
  if (held_back && pending_bytes < kHeldBackBytes && !released && !engine->ended()) {
    held_back = false;
    drain_held_back();
  }
  backlog = !pending.empty() || gone_pending || held_back;
}

void ChannelCore::drain_held_back() {
  if (released || engine->ended()) return;
  char buf[32768];
  for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
    while (true) {
      int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, is_stderr);
      if (n <= 0) break;
      ChannelEvent ev;
      ev.kind = is_stderr ? ChannelEvent::Kind::extended_data : ChannelEvent::Kind::data;
      ev.extended_type = is_stderr ? 1 : 0;
      ev.bytes.assign(buf, static_cast<size_t>(n));
      pending_bytes += ev.bytes.size();
      pending.push_back(std::move(ev));
    }
  }
  while (!pending.empty() && queue.try_send(asio::error_code{}, pending.front())) {
    pending_bytes -= pending.front().bytes.size();
    pending.pop_front();
  }
  // A read above may have held data back again (on_data, nested in it, found too much waiting).
  // on_data delivers nothing while data is held back, so only a later flush lets it go: the
  // reader's next event asks for one.
  backlog = !pending.empty() || held_back;
}

void ChannelCore::add_request(UniqueFunction<int()> attempt, Completion<RequestResult> done) {
  if (released || closed || engine->ended()) {
    done(std::unexpected(ChannelError{false, kGone}));
    return;
  }
  requests.push_back({std::move(attempt), std::move(done)});
  turn(false);
}

void ChannelCore::end_input(std::string bytes, Completion<bool> done) {
  if (released || closed || engine->ended()) return done(false);
  if (!bytes.empty()) {
    queued_bytes += bytes.size();
    writes.push_back({std::move(bytes), 0, Completion<WriteResult>(nullptr, WriteResult{})});
  }
  // Queued behind the writes so that the end of input follows the last byte; a write that failed
  // fails what is queued behind it, and no end of input is sent after it.
  writes.push_back({std::string(), 0,
                    Completion<WriteResult>(
                        [self = shared_from_this(), d = std::move(done)](WriteResult r) mutable {
                          if (r && !self->released && !self->engine->ended())
                            ssh_channel_send_eof(self->channel);
                          d(true);
                        },
                        std::unexpected(std::string(kGone)))});
  turn(false);
}

std::deque<ChannelCore::Write> ChannelCore::take_writes() {
  auto taken = std::move(writes);
  writes.clear();
  for (const auto& w : taken) queued_bytes -= w.bytes.size() - w.offset;
  return taken;
}

void ChannelCore::fail_waiting(const char* why) {
  writes_over = true;
  if (feed) finish_feed(false);
  auto w = take_writes();
  for (auto& x : w) x.done(std::unexpected(std::string(why)));
  auto waiters = std::move(room_waiters);
  room_waiters.clear();
  for (auto& x : waiters) x(std::unexpected(std::string(why)));
  auto r = std::move(requests);
  requests.clear();
  for (auto& x : r) x.done(std::unexpected(ChannelError{false, why}));
}

void ChannelCore::end_of_connection() {
  closed = true;
  fail_waiting(kGone);
  // The reader still gets what arrived, then the end (as it makes room, see Channel::next).
  gone_pending = true;
  flush();
}

bool ChannelCore::turn(bool ending) {
  if (released) return true;
  if (ending) {
    end_of_connection();
    return true;
  }
  // Channel requests share one reply state per channel in libssh: one at a time, in order.
  // After the close only a reply that already arrived can settle one; the rest never will, and
  // a request not yet sent is not sent any more.
  while (!requests.empty()) {
    auto& front = requests.front();
    int rc = SSH_AGAIN;
    if (!closed || front.sent) rc = front.attempt();
    front.sent = true;
    if (rc == SSH_AGAIN && !closed) break;
    auto done = std::move(requests.front().done);
    requests.pop_front();
    if (rc == SSH_OK)
      done({});
    else if (rc == SSH_AGAIN)
      done(std::unexpected(ChannelError{false, kGone}));
    else
      done(std::unexpected(ChannelError{ssh_get_error_code(engine->session()) == SSH_REQUEST_DENIED,
                                        channel_error_text(engine->session())}));
  }
  if (closed) {
    fail_waiting(kGone);
    if (!pending.empty()) flush();
    return false;
  }
  while (!writes.empty()) {
    auto& w = writes.front();
    if (w.offset < w.bytes.size()) {
      int n = ssh_channel_write(channel, w.bytes.data() + w.offset,
                                static_cast<uint32_t>(w.bytes.size() - w.offset));
      // Nothing taken now (no window, a key exchange under way): the next turn tries again.
      if (n == SSH_AGAIN) break;
      if (n < 0) {
        // The bytes queued behind this write cannot follow it: the writing is over.
        write_error = channel_error_text(engine->session());
        writes_over = true;
        auto failed = take_writes();
        for (auto& x : failed) x.done(std::unexpected(*write_error));
        break;
      }
      w.offset += static_cast<size_t>(n);
      queued_bytes -= static_cast<size_t>(n);
      if (w.offset < w.bytes.size()) break;
    }
    auto done = std::move(w.done);
    writes.pop_front();
    done({});
  }
  while (!room_waiters.empty() && (write_error || queued_bytes <= kQueuedWriteBytes)) {
    auto done = std::move(room_waiters.front());
    room_waiters.pop_front();
    if (write_error)
      done(std::unexpected(*write_error));
    else
      done({});
  }
  feed_turn();
  if (!pending.empty()) flush();
  return false;
}

void ChannelCore::start_feed(int fd, Completion<bool> done) {
  feed = std::make_unique<Feed>(fd, std::move(done));
  turn(false);
}

int ChannelCore::on_feed_readable(socket_t, int, void* userdata) {
  static_cast<ChannelCore*>(userdata)->read_feed();
  return 0;
}

// Inside the loop's poll: the bytes are only queued here, and the turn after the poll writes
// them, as it does those of Channel::write.
void ChannelCore::read_feed() {
  if (!feed || feed->state != Feed::State::reading) return;
  size_t taken = 0;
  while (taken < kFeedReadBytes && queued_bytes.load() + kFeedChunkBytes <= kQueuedWriteBytes) {
    ssize_t r = 0;
    feed->spare.resize_and_overwrite(kFeedChunkBytes, [&](char* data, size_t size) {
      r = ::read(feed->fd, data, size);
      return r > 0 ? static_cast<size_t>(r) : 0;
    });
    if (r > 0) {
      const auto n = static_cast<size_t>(r);
      std::string chunk;
      // A small read is copied into a string of its size, so that queued chunks never hold more
      // memory than their bytes (the limit counts bytes); the large string is kept for the next.
      if (n >= kFeedChunkBytes / 2)
        chunk = std::exchange(feed->spare, std::string());
      else
        chunk.assign(feed->spare.data(), n);
      taken += n;
      queued_bytes += n;
      writes.push_back({std::move(chunk), 0, Completion<WriteResult>(nullptr, WriteResult{})});
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    feed->state = r == 0 ? Feed::State::eof : Feed::State::failed;
    break;
  }
}

// Watches the socket while there is room for a chunk, and again once half the limit is left.
void ChannelCore::feed_turn() {
  if (!feed) return;
  if (write_error) return finish_feed(false);
  if (feed->state != Feed::State::reading) return finish_feed(feed->state == Feed::State::eof);
  const size_t queued = queued_bytes.load();
  const bool want = feed->watched ? queued + kFeedChunkBytes <= kQueuedWriteBytes
                                  : queued <= kResumeWriteBytes;
  if (want == feed->watched) return;
  if (want)
    engine->watch_readable(feed->fd, &ChannelCore::on_feed_readable, this);
  else
    engine->unwatch(feed->fd);
  feed->watched = want;
}

void ChannelCore::finish_feed(bool at_eof) {
  auto ended = std::move(feed);
  if (!ended) return;
  if (ended->watched) engine->unwatch(ended->fd);
  ::close(ended->fd);
  // The end of input goes behind the bytes read before it.
  if (at_eof)
    end_input(std::string(), std::move(ended->done));
  else
    ended->done(false);
}

void ChannelCore::release() {
  if (released) return;
  released = true;
  if (counted) --engine->session_channels;
  fail_waiting(kGone);
  pending.clear();
  // After the end of the connection libssh owns (and frees) its channels itself.
  if (!engine->ended()) {
    ssh_remove_channel_callbacks(channel, &callbacks);
    ssh_channel_free(channel);
  }
  channel = nullptr;
}

// The user-side handle: dropping the last copy frees the channel on the engine thread.
struct Channel::Handle {
  explicit Handle(std::shared_ptr<ChannelCore> c) : core(std::move(c)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  std::shared_ptr<ChannelCore> core;
  ~Handle() {
    auto c = core;
    c->engine->post([c] { c->release(); });
  }
};

Channel::Channel(std::shared_ptr<ChannelCore> core)
    : handle_(std::make_shared<Handle>(std::move(core))) {}

Task<std::optional<ChannelEvent>> Channel::next() {
  if (!handle_ || done_) co_return std::nullopt;
  auto core = handle_->core;
  auto receiving = runtime::receive_from_channel<ChannelEvent>(core->queue);
  auto [ec, ev] = co_await std::move(receiving);
  if (ec) {
    done_ = true;
    co_return std::nullopt;
  }
  if (core->backlog.load())
    core->engine->post([core] {
      if (!core->released) core->flush();
    });
  if (ev.kind == ChannelEvent::Kind::close) done_ = true;
  co_return std::move(ev);
}

Task<std::expected<void, std::string>> Channel::write(std::string bytes) {
  if (!handle_) co_return std::unexpected(std::string(kGone));
  auto core = handle_->core;
  // Below the limit the bytes are handed over without waiting for the connection's thread to take
  // them: that wait was one wake-up of it and one of a runtime thread for every chunk of a tunnel
  // and every request of a file transfer. The connection runs what it is handed in order, so
  // these bytes still go out before anything asked of the channel after this call; a channel that
  // ends before they go fails the writes after them, as it did the writes behind them. So a
  // write's success says its bytes were accepted in order, not that they reached the peer. The
  // bytes are counted before the limit is judged, so that two writers cannot both pass it.
  const size_t size = bytes.size();
  bool room = false;
  if (!core->writes_over.load()) {
    room = core->queued_bytes.fetch_add(size) + size <= kQueuedWriteBytes;
    if (!room) core->queued_bytes -= size;
  }
  if (room) {
    core->engine->post([core, bytes = std::move(bytes), size]() mutable {
      if (core->released || core->closed || core->engine->ended() || core->write_error) {
        // The next write learns why from the engine.
        core->writes_over = true;
        core->queued_bytes -= size;
        return;
      }
      core->writes.push_back(
          {std::move(bytes), 0,
           Completion<ChannelCore::WriteResult>(nullptr, ChannelCore::WriteResult{})});
      core->turn(false);
    });
    co_return ChannelCore::WriteResult{};
  }
  auto op = core->engine->await_op<ChannelCore::WriteResult>(
      [core, bytes = std::move(bytes)](Completion<ChannelCore::WriteResult> done) mutable {
        if (core->released || core->closed || core->engine->ended()) {
          done(std::unexpected(std::string(kGone)));
          return;
        }
        if (core->write_error) {
          done(std::unexpected(*core->write_error));
          return;
        }
        core->queued_bytes += bytes.size();
        core->writes.push_back(
            {std::move(bytes), 0,
             Completion<ChannelCore::WriteResult>(nullptr, ChannelCore::WriteResult{})});
        if (core->queued_bytes <= kQueuedWriteBytes)
          done({});
        else
          core->room_waiters.push_back(std::move(done));
        core->turn(false);
      },
      std::unexpected(std::string(kGone)));
  co_return co_await std::move(op);
}

Task<bool> Channel::feed_from(int fd) {
  if (!handle_) co_return false;
  auto core = handle_->core;
  // A descriptor of its own: the caller closes its socket when it is done with it, and the number
  // could name another file by the time this thread learns of it.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) co_return false;
  // A read that waited would stop the whole connection.
  if (::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(own);
    co_return false;
  }
  auto op = core->engine->await_op<bool>(
      [core, own](Completion<bool> done) mutable {
        if (core->released || core->closed || core->engine->ended() || core->write_error ||
            core->feed) {
          ::close(own);
          return done(false);
        }
        core->start_feed(own, std::move(done));
      },
      false);
  co_return co_await std::move(op);
}

void Channel::stop_feed() {
  if (!handle_) return;
  auto core = handle_->core;
  core->engine->post([core] {
    if (core->feed) core->finish_feed(false);
  });
}

Task<void> Channel::send_eof() {
  if (!handle_) co_return;
  auto core = handle_->core;
  auto op = core->engine->await_op<bool>(
      [core](Completion<bool> done) mutable { core->end_input(std::string(), std::move(done)); },
      false);
  co_await std::move(op);
}

namespace {

// Engine thread. Queued behind the writes, like the end of input, so that written bytes are sent
// first.
void queue_close(std::shared_ptr<ChannelCore> core, Completion<bool> done) {
  auto close_now = [core] {
    if (!core->released && !core->engine->ended() && ssh_channel_is_open(core->channel))
      ssh_channel_close(core->channel);
  };
  if (core->writes.empty()) {
    close_now();
    return done(true);
  }
  core->writes.push_back(
      {std::string(), 0,
       Completion<ChannelCore::WriteResult>(
           [close_now, d = std::move(done)](ChannelCore::WriteResult) mutable {
             close_now();
             d(true);
           },
           std::unexpected(std::string(kGone)))});
}

}  // namespace

Task<void> Channel::close() {
  if (!handle_) co_return;
  auto core = handle_->core;
  auto op = core->engine->await_op<bool>(
      [core](Completion<bool> done) mutable { queue_close(core, std::move(done)); }, false);
  co_await std::move(op);
}

void Channel::close_soon() {
  if (!handle_) return;
  auto core = handle_->core;
  core->engine->post([core] { queue_close(core, Completion<bool>(nullptr, false)); });
}

void Channel::close_now() {
  if (!handle_) return;
  auto core = handle_->core;
  core->engine->post([core] {
    if (core->released) return;
    core->fail_waiting(kGone);
    if (!core->engine->ended() && ssh_channel_is_open(core->channel))
      ssh_channel_close(core->channel);
  });
}

namespace {

Task<std::expected<void, ChannelError>> request(std::shared_ptr<ChannelCore> core,
                                                UniqueFunction<int(ssh_channel)> call) {
  auto op = core->engine->await_op<ChannelCore::RequestResult>(
      [core, call = std::move(call)](Completion<ChannelCore::RequestResult> done) mutable {
        core->add_request([core, call = std::move(call)]() mutable { return call(core->channel); },
                          std::move(done));
      },
      std::unexpected(ChannelError{false, kGone}));
  co_return co_await std::move(op);
}

}  // namespace

Task<std::expected<void, ChannelError>> Channel::request_exec(std::string command) {
  if (!handle_) co_return std::unexpected(ChannelError{false, kGone});
  if (auto refused = text::command_refusal(command))
    co_return std::unexpected(ChannelError{false, std::move(*refused)});
  auto op = request(handle_->core, [command = std::move(command)](ssh_channel c) {
    return ssh_channel_request_exec(c, command.c_str());
  });
  co_return co_await std::move(op);
}

Task<std::expected<void, ChannelError>> Channel::request_pty(PtyRequest pty) {
  if (!handle_) co_return std::unexpected(ChannelError{false, kGone});
  auto op = request(handle_->core, [pty = std::move(pty)](ssh_channel c) {
    return ssh_channel_request_pty_size(c, pty.term.c_str(), pty.cols, pty.rows);
  });
  co_return co_await std::move(op);
}

Task<std::expected<void, ChannelError>> Channel::request_env(std::string name, std::string value) {
  if (!handle_) co_return std::unexpected(ChannelError{false, kGone});
  auto op =
      request(handle_->core, [name = std::move(name), value = std::move(value)](ssh_channel c) {
        return ssh_channel_request_env(c, name.c_str(), value.c_str());
      });
  co_return co_await std::move(op);
}

Task<std::expected<void, ChannelError>> Channel::request_shell() {
  if (!handle_) co_return std::unexpected(ChannelError{false, kGone});
  auto op = request(handle_->core, [](ssh_channel c) { return ssh_channel_request_shell(c); });
  co_return co_await std::move(op);
}

Task<std::expected<void, ChannelError>> Channel::request_subsystem(std::string name) {
  if (!handle_) co_return std::unexpected(ChannelError{false, kGone});
  auto op = request(handle_->core, [name = std::move(name)](ssh_channel c) {
    return ssh_channel_request_subsystem(c, name.c_str());
  });
  co_return co_await std::move(op);
}

Task<std::expected<void, ChannelError>> Channel::window_change(int cols, int rows, int, int) {
  if (!handle_) co_return std::unexpected(ChannelError{false, kGone});
  // libssh sends the window change without asking for a reply.
  auto op = request(handle_->core, [cols, rows](ssh_channel c) {
    return ssh_channel_change_pty_size(c, cols, rows);
  });
  co_return co_await std::move(op);
}

}  // namespace quarn::ssh
