#include "core/ssh/engine.hpp"
#include "core/ssh/unique_function.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quarn::ssh {
namespace {

// A probe that every OpenSSH server answers (with a failure: nothing is bound there) and that
// libssh lets us observe until the reply arrives; it doubles as the keepalive request.
constexpr const char* kKeepaliveProbeHost = "keepalive.quarn.invalid";

// Every engine that may still have a thread or a libssh session. Connections that nothing closes
// before the process exits (one that a pending operation keeps alive on a frozen link, a static
// pool of a program) would otherwise go on sending keepalives while libssh and OpenSSL are torn
// down under them. Never destroyed, so that an engine freed late can still look it up.
struct LiveEngines {
  std::mutex mutex;
  std::vector<std::weak_ptr<Engine>> engines;
};

LiveEngines& live_engines() {
  static auto* live = new LiveEngines;
  return *live;
}

// Made when the first connection has signed in: after the runtime, and after OpenSSL has set
// itself up on first use (in the key exchange), so that this is destroyed before either is torn
// down at exit.
struct StopAtExit {
  StopAtExit() { runtime::io(); }
  ~StopAtExit() { Engine::stop_all(); }
};

}  // namespace

Engine::Engine(ssh_session session, int socket_fd) : session_(session), socket_fd_(socket_fd) {
  struct stat st {};
  if (socket_fd_ >= 0 && fstat(socket_fd_, &st) == 0) socket_inode_ = st.st_ino;
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  event_ = ssh_event_new();
  ssh_event_add_fd(event_, wake_fd_, POLLIN, &Engine::on_wake, this);
}

std::shared_ptr<Engine> Engine::start(ssh_session session, int socket_fd) {
  std::shared_ptr<Engine> engine(new Engine(session, socket_fd));
  engine->self_ = engine;
  {
    auto& live = live_engines();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.engines, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
    live.engines.push_back(engine);
  }
  engine->thread_ = std::thread([raw = engine.get()] { raw->loop(); });
  return engine;
}

void Engine::stop_all() {
  // Nothing resumes any more: what the ending connections complete stays queued.
  runtime::shutdown();
  std::vector<std::shared_ptr<Engine>> engines;
  {
    auto& live = live_engines();
    std::lock_guard lock(live.mutex);
    for (auto& weak : live.engines)
      if (auto engine = weak.lock()) engines.push_back(std::move(engine));
    live.engines.clear();
  }
  for (auto& engine : engines) {
    // A connection still signing in is in a blocking call that only a cut socket ends.
    if (engine->in_event_loop_.load())
      engine->request_disconnect();
    else
      engine->abort();
    engine->join();
    engine->free_native();
  }
}

Engine::~Engine() {
  {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) {
      if (on_engine_thread())
        thread_.detach();
      else
        thread_.join();
    }
  }
  free_native();
}

void Engine::free_native() {
  std::lock_guard lock(after_end_mutex_);
  if (native_freed_) return;
  native_freed_ = true;
  if (event_) {
    ssh_event_remove_fd(event_, wake_fd_);
    if (in_event_loop_) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  ssh_free(session_);
  // Without this every connection kept its socket open for the life of the process, and a server
  // that waits for the end of the stream (one that got no disconnect message) waited for ever.
  struct stat st {};
  if (socket_fd_ >= 0 && fstat(socket_fd_, &st) == 0 && st.st_ino == socket_inode_) close(socket_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

int Engine::on_wake(socket_t fd, int, void*) {
  uint64_t v;
  while (read(fd, &v, sizeof v) > 0) {
  }
  return 0;
}

void Engine::post(UniqueFunction<void()> fn) {
  {
    std::lock_guard lock(commands_mutex_);
    if (!ended_.load()) {
      commands_.push_back(std::move(fn));
      uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  std::lock_guard lock(after_end_mutex_);
  fn();
}

void Engine::request_disconnect() {
  disconnect_requested_ = true;
  post([] {});
}

void Engine::abort() {
  std::lock_guard lock(after_end_mutex_);
  if (native_freed_) return;
  abort_requested_ = true;
  socket_t fd = ssh_get_fd(session_);
  if (fd != SSH_INVALID_SOCKET) shutdown(fd, SHUT_RDWR);
  post([] {});
}

void Engine::join() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable() && !on_engine_thread()) thread_.join();
}

std::string Engine::error_text() const {
  return ssh_get_error(session_);
}

void Engine::begin_event_loop(std::chrono::milliseconds keepalive_interval, int keepalive_limit) {
  keepalive_interval_ = keepalive_interval;
  keepalive_limit_ = keepalive_limit;
  ssh_set_counters(session_, &tx_counter_, &rx_counter_);
  static StopAtExit stop_at_exit;
  ssh_set_blocking(session_, 0);
  // libssh leaves its socket blocking, and one send() of what it has queued (an upload's window)
  // then waits for room that a dead link never makes: the loop, and the keepalive with it, would
  // stop until the kernel gives the connection up. libssh sends only once poll says the socket
  // takes bytes, so a non-blocking one takes what fits and the rest waits for the next turn.
  const socket_t fd = ssh_get_fd(session_);
  if (fd != SSH_INVALID_SOCKET) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  ssh_event_add_session(event_, session_);
  char* host = nullptr;
  char* user = nullptr;
  unsigned int port = 0;
  ssh_options_get(session_, SSH_OPTIONS_HOST, &host);
  ssh_options_get(session_, SSH_OPTIONS_USER, &user);
  ssh_options_get_port(session_, &port);
  peer_ = std::string(user ? user : "") + "@" + (host ? host : "") + ":" + std::to_string(port);
  ssh_string_free_char(host);
  ssh_string_free_char(user);
  in_event_loop_ = true;
  last_activity_ = std::chrono::steady_clock::now();
}

void Engine::add_poller(UniqueFunction<bool(bool)> poller) {
  pollers_.push_back(std::move(poller));
}

void Engine::on_end(UniqueFunction<void()> fn) {
  if (ended_.load()) {
    fn();
    return;
  }
  end_handlers_.push_back(std::move(fn));
}

void Engine::watch_readable(int fd, ssh_event_callback on_readable, void* userdata) {
  ssh_event_add_fd(event_, fd, POLLIN, on_readable, userdata);
}

void Engine::unwatch(int fd) {
  std::lock_guard lock(after_end_mutex_);
  if (!native_freed_) ssh_event_remove_fd(event_, fd);
}

void Engine::global_request(UniqueFunction<int()> attempt, UniqueFunction<void(int)> done,
                            std::optional<std::chrono::steady_clock::time_point> deadline,
                            UniqueFunction<void(int)> late) {
  if (ended_.load() || !in_event_loop_) {
    done(SSH_ERROR);
    return;
  }
  global_requests_.push_back({std::move(attempt), std::move(done), deadline, std::move(late)});
  global_turn(false);
}

void Engine::expire_global_requests() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<UniqueFunction<void(int)>> expired;
  for (auto it = global_requests_.begin(); it != global_requests_.end();) {
    if (!it->deadline || *it->deadline > now) {
      ++it;
    } else if (it->sent) {
      expired.push_back(std::move(it->done));
      it->done = std::move(it->late);
      it->deadline.reset();
      ++it;
    } else {
      expired.push_back(std::move(it->done));
      it = global_requests_.erase(it);
    }
  }
  // After the walk: a caller may queue a request of its own from here.
  for (auto& done : expired)
    if (done) done(kNoAnswer);
}

void Engine::global_turn(bool ending) {
  if (!ending) expire_global_requests();
  while (!global_requests_.empty()) {
    auto& front = global_requests_.front();
    int rc = ending ? SSH_ERROR : front.attempt();
    front.sent = true;
    if (rc == SSH_AGAIN) return;
    auto done = std::move(front.done);
    global_requests_.pop_front();
    if (done) done(rc);
  }
}

void Engine::drain_commands() {
  std::deque<UniqueFunction<void()>> batch;
  {
    std::lock_guard lock(commands_mutex_);
    batch.swap(commands_);
  }
  for (auto& fn : batch) fn();
}

void Engine::run_pollers(bool ending) {
  // A poller may add pollers while it runs; take the list out first.
  auto current = std::move(pollers_);
  pollers_.clear();
  std::vector<UniqueFunction<bool(bool)>> keep;
  for (auto& p : current)
    if (!p(ending)) keep.push_back(std::move(p));
  for (auto& p : pollers_) keep.push_back(std::move(p));
  pollers_ = std::move(keep);
}

void Engine::keepalive_turn() {
  auto now = std::chrono::steady_clock::now();
  if (rx_counter_.in_bytes != last_rx_bytes_) {
    last_rx_bytes_ = rx_counter_.in_bytes;
    last_activity_ = now;
    keepalives_unanswered_ = 0;
  }
  if (now - last_activity_ < keepalive_interval_) return;
  if (keepalives_unanswered_ >= keepalive_limit_) {
    keepalive_expired_ = true;
    disconnect_requested_ = true;
    return;
  }
  ++keepalives_unanswered_;
  last_activity_ = now;
  // A peer that has stopped answering leaves the previous probe waiting for its reply; libssh
  // has one reply state for global requests, so that probe stands for this one too, and the
  // count goes on regardless: a frozen peer still ends the connection after the limit.
  if (keepalive_in_flight_) return;
  keepalive_in_flight_ = true;
  global_request([this] { return ssh_channel_cancel_forward(session_, kKeepaliveProbeHost, 1); },
                 [this](int) { keepalive_in_flight_ = false; });
}

void Engine::loop() {
  while (true) {
    drain_commands();
    if (in_event_loop_) {
      global_turn(false);
      run_pollers(false);
    }
    if (abort_requested_.load()) break;
    if (disconnect_requested_.load()) break;
    if (in_event_loop_ && !ssh_is_connected(session_)) break;

    int timeout_ms = 1000;
    if (in_event_loop_) {
      auto due = last_activity_ + keepalive_interval_ - std::chrono::steady_clock::now();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    }
    ssh_event_dopoll(event_, timeout_ms);
    if (in_event_loop_) keepalive_turn();
  }
  finish();
}

void Engine::log_end() {
  if (!in_event_loop_) return;
  std::string cause;
  if (keepalive_expired_) {
    cause = "no answer to " + std::to_string(keepalive_limit_) + " keepalive probes";
  } else if (abort_requested_) {
    cause = "cut by us";
  } else if (disconnect_requested_) {
    cause = "closed by us";
  } else {
    const std::string why = ssh_get_error(session_);
    cause = why.starts_with("Received SSH_MSG_DISCONNECT") ? "closed by the server" : "read error";
    if (!why.empty()) cause += " (" + why + ")";
  }
  // One write, so that lines of engines ending together do not mix.
  const std::string line = "quarn: SSH session " + peer_ + " ended: " + cause + "\n";
  std::fputs(line.c_str(), stderr);
}

void Engine::finish() {
  log_end();
  {
    std::lock_guard lock(commands_mutex_);
    ended_ = true;
  }
  {
    // Whatever was queued before the end still runs, seeing ended() and failing its caller.
    std::lock_guard lock(after_end_mutex_);
    drain_commands();
    global_turn(true);
    run_pollers(true);
    // ssh_disconnect frees every channel of the session: from here on nothing touches them.
    if (in_event_loop_ && disconnect_requested_.load() && ssh_is_connected(session_)) {
      ssh_session_set_disconnect_message(session_, "");
      ssh_disconnect(session_);
    }
    auto handlers = std::move(end_handlers_);
    end_handlers_.clear();
    for (auto& h : handlers) h();
  }
  auto self = std::move(self_);
}

}  // namespace quarn::ssh
