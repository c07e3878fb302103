#pragma once
// The owner of one libssh session. Every libssh call for the session runs on the engine's own
// thread: during the handshake and sign-in as plain blocking calls (nothing else uses the session
// yet), afterwards as a non-blocking event loop (ssh_event_dopoll) that drives every channel of
// the connection at once. Other threads and coroutines hand work over with post/run and await the
// result; libssh itself is not thread-safe, so nothing else may touch the session.
//
// Internal to core/ssh: feature modules never include this header.
#include <libssh/libssh.h>

#include <sys/types.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

using runtime::Task;

// A one-shot result hand-over from the engine thread to an awaiting coroutine. If it is dropped
// without being completed (the connection ended first), the fallback value is delivered, so an
// awaiting caller is never left hanging.
template <class T>
class Completion {
 public:
  Completion(UniqueFunction<void(T)> deliver, T fallback)
      : deliver_(std::move(deliver)), fallback_(std::move(fallback)) {}
  Completion(Completion&&) = default;
  Completion& operator=(Completion&&) = default;
  ~Completion() {
    if (deliver_) deliver_(std::move(fallback_));
  }
  void operator()(T value) {
    auto d = std::move(deliver_);
    deliver_ = nullptr;
    if (d) d(std::move(value));
  }
  explicit operator bool() const { return static_cast<bool>(deliver_); }

 private:
  UniqueFunction<void(T)> deliver_;
  T fallback_;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // Takes ownership of the session and of the socket it was given (libssh leaves a socket set
  // with SSH_OPTIONS_FD open when it frees the session); the thread starts at once.
  static std::shared_ptr<Engine> start(ssh_session session, int socket_fd);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs fn on the engine thread. After the engine has ended, fn still runs (under a lock, on the
  // caller's thread) so that it can complete its caller with a failure; it must then check
  // ended() before touching the network.
  void post(UniqueFunction<void()> fn);

  // Starts an operation on the engine thread and awaits its result. `start` receives the
  // completion and either completes it at once or hands it to a poller or callback.
  // Not a coroutine itself: the awaitable comes straight from asio (this compiler mishandles
  // coroutine parameters that are moved into a lambda inside the awaited expression).
  template <class T>
  Task<T> await_op(UniqueFunction<void(Completion<T>)> start, T fallback) {
    auto self = shared_from_this();
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [self, start = std::move(start), fallback = std::move(fallback)](auto handler) mutable {
          auto ex = asio::get_associated_executor(handler, runtime::io().get_executor());
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          Completion<T> done(
              [ex, shared](T value) mutable {
                asio::post(ex, [shared, value = std::move(value)]() mutable {
                  (*shared)(std::move(value));
                });
              },
              std::move(fallback));
          self->post([start = std::move(start), done = std::move(done)]() mutable {
            start(std::move(done));
          });
        },
        asio::use_awaitable);
  }

  // Runs fn on the engine thread and awaits its value.
  template <class T>
  Task<T> run(UniqueFunction<T()> fn, T fallback) {
    return await_op<T>([fn = std::move(fn)](Completion<T> done) mutable { done(fn()); },
                       std::move(fallback));
  }

  // Engine thread only. The session handle.
  ssh_session session() const { return session_; }

  // Engine thread only: switches the session to non-blocking mode and lets the event loop drive
  // it (after the sign-in). Keepalive starts here.
  void begin_event_loop(std::chrono::milliseconds keepalive_interval, int keepalive_limit);

  // Engine thread only: a function called after every turn of the loop until it returns true.
  // With `ending` true (the connection is gone) it must finish its work and return true.
  void add_poller(UniqueFunction<bool(bool ending)> poller);

  // Engine thread only: queues a global request. Global requests share one reply state in libssh,
  // so they go out one at a time: `attempt` is called when the request's turn comes and again
  // after every turn of the loop while it answers SSH_AGAIN; `done` gets the final answer
  // (SSH_ERROR as well when the connection ends first).
  //
  // With a deadline, `done` gets kNoAnswer once it passes: a request still waiting for its turn
  // (behind one that a frozen peer never answers) is dropped unsent; one already sent keeps the
  // reply state until its answer comes, and that answer goes to `late`.
  static constexpr int kNoAnswer = -1000;
  void global_request(UniqueFunction<int()> attempt, UniqueFunction<void(int)> done,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                      UniqueFunction<void(int)> late = nullptr);

  // Engine thread only: called once when the connection ends.
  void on_end(UniqueFunction<void()> fn);

  // Engine thread only: `on_readable` is called from inside the loop's poll while `fd` can be
  // read (or has hung up), until unwatch(fd). It must not call libssh: the loop's turn after the
  // poll does that. libssh also polls while that turn writes, so it may run inside the turn: what
  // it adds for the turn must keep a walk in progress valid (a deque's back, say).
  void watch_readable(int fd, ssh_event_callback on_readable, void* userdata);
  void unwatch(int fd);

  // Any thread: asks the engine to send the disconnect (reason 11) and stop.
  void request_disconnect();
  // Any thread: stops at once, shutting the socket so that a blocking call in progress returns.
  void abort();
  // Any thread but the engine's: waits until the engine has finished (after a stop request).
  void join();

  bool ended() const { return ended_.load(); }
  // Session channels (exec, pty, subsystem) of this connection from their opening until their
  // handle is dropped: what the server counts against its MaxSessions.
  std::atomic<int> session_channels{0};
  bool on_engine_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Engine thread only: libssh's description of its last error.
  std::string error_text() const;

  // The exit path: stops the runtime's workers, then ends every connection still open and frees
  // its libssh session, before the libraries under libssh are finalised. Called once at exit.
  static void stop_all();

 private:
  Engine(ssh_session session, int socket_fd);
  void loop();
  void drain_commands();
  void run_pollers(bool ending);
  void keepalive_turn();
  void finish();
  // Writes the end of a signed-in connection and its cause to standard error, so that a session
  // that ends unasked (in a window test, say) explains itself.
  void log_end();
  // Frees the libssh session, the event and the sockets once the thread has ended.
  void free_native();
  static int on_wake(socket_t fd, int revents, void* userdata);

  ssh_session session_;
  ssh_event event_ = nullptr;
  int wake_fd_ = -1;
  // The connection's socket, and its inode: at the end it is closed only if that number still
  // names the same socket.
  int socket_fd_ = -1;
  ino_t socket_inode_ = 0;
  std::thread thread_;
  std::mutex thread_mutex_;
  std::shared_ptr<Engine> self_;  // held by the thread while it runs

  std::mutex commands_mutex_;
  std::deque<UniqueFunction<void()>> commands_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> disconnect_requested_{false};
  std::atomic<bool> abort_requested_{false};
  std::recursive_mutex after_end_mutex_;
  bool native_freed_ = false;  // guarded by after_end_mutex_

  std::atomic<bool> in_event_loop_{false};
  std::vector<UniqueFunction<bool(bool)>> pollers_;
  std::vector<UniqueFunction<void()>> end_handlers_;

  struct GlobalRequest {
    UniqueFunction<int()> attempt;
    UniqueFunction<void(int)> done;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    UniqueFunction<void(int)> late;
    bool sent = false;
  };
  void global_turn(bool ending);
  void expire_global_requests();
  std::deque<GlobalRequest> global_requests_;

  // Keepalive bookkeeping (engine thread).
  ssh_counter_struct rx_counter_{};
  ssh_counter_struct tx_counter_{};
  uint64_t last_rx_bytes_ = 0;
  std::chrono::steady_clock::time_point last_activity_;
  std::chrono::milliseconds keepalive_interval_{15000};
  int keepalive_limit_ = 3;
  int keepalives_unanswered_ = 0;
  bool keepalive_in_flight_ = false;
  bool keepalive_expired_ = false;
  std::string peer_;  // user@host:port, for the log
};

}  // namespace quarn::ssh
