#pragma once
// The programs a benchmark starts (OpenSSH's clients, sftp, quarn-ipc, the window run, set-up
// scripts). Each runs in a process group of its own, so that ending it also ends what it started;
// it is ended with SIGTERM and, when that does not do within a short wait, SIGKILL, and reaped with
// a time limit. An OpenSSH client has stayed alive after a SIGTERM for minutes, and a benchmark
// that waits for such a child never finishes: here what overruns its limit or cannot be reaped is
// said on standard error, and the benchmark exits 1 (bench/bench_main.hpp). A SIGTERM, SIGINT or
// SIGHUP to the benchmark itself (the limit of scripts/run-bench) kills the children still
// running before the benchmark dies of it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace quarn::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace child_detail {

// The process groups of the children still running, for the signal handler (which may only read
// atomics and call kill).
inline std::atomic<pid_t> live_groups[64];
inline std::atomic<bool> unfinished{false};

inline void kill_children_and_die(int sig) {
  for (auto& group : live_groups)
    if (const pid_t g = group.load(); g > 0) kill(-g, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

inline void track(pid_t pid) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = kill_children_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  });
  for (auto& group : live_groups) {
    pid_t none = 0;
    if (group.compare_exchange_strong(none, pid)) return;
  }
}

inline void untrack(pid_t pid) {
  for (auto& group : live_groups) {
    pid_t expected = pid;
    group.compare_exchange_strong(expected, 0);
  }
}

inline int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace child_detail

// Says what did not finish on standard error; the benchmark then exits 1.
inline void report_unfinished(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::fflush(stderr);
  child_detail::unfinished = true;
}

// 1 once anything did not finish, else 0: the exit status of a benchmark that starts children.
inline int exit_status() {
  return child_detail::unfinished ? 1 : 0;
}

// Descriptors the child gets as its standard input, output and error (-1: this process's own;
// standard input is /dev/null then, as a child outside the terminal's process group must not read
// the terminal).
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      pidfd_ = std::exchange(other.pidfd_, -1);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  ~Child() { stop(); }

  // Starts argv[0], looked up on the PATH; an empty Child when it could not be started.
  static Child spawn(const std::vector<std::string>& argv, Streams streams = {}) {
    Child child;
    if (argv.empty()) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in >= 0)
      posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (streams.out >= 0) posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, handled;
    sigemptyset(&none);
    sigemptyset(&handled);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&handled, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &handled);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return child;
    child.pid_ = pid;
    // glibc 2.36 declares pidfd_open without C linkage for C++, so the system call is made here.
    child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    child.name_ = argv[0];
    child_detail::track(pid);
    return child;
  }

  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits up to `limit` for the child to end by itself: its exit code (128 + the signal that
  // ended it), or none while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return status_;
    const auto deadline = Clock::now() + limit;
    while (true) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno == ECHILD)) {
        reaped(done == pid_ ? status : 0);
        return status_;
      }
      const int left = child_detail::milliseconds_until(deadline);
      if (left == 0) return std::nullopt;
      if (pidfd_ >= 0) {
        pollfd ready{pidfd_, POLLIN, 0};
        poll(&ready, 1, left);
      } else {
        usleep(10000);
      }
    }
  }

  // Ends the child: SIGTERM to its process group, SIGKILL after `grace`, then reaped within ten
  // seconds. Its exit code, or none when even SIGKILL did not end it (said, and the benchmark
  // exits 1).
  std::optional<int> stop(std::chrono::milliseconds grace = 3s) {
    if (pid_ <= 0) return status_;
    if (auto code = wait_for(0ms)) return code;
    kill(-pid_, SIGTERM);
    if (auto code = wait_for(grace)) return code;
    kill(-pid_, SIGKILL);
    if (auto code = wait_for(10s)) return code;
    report_unfinished(name_ + " (pid " + std::to_string(pid_) + ") is still running after SIGKILL");
    child_detail::untrack(pid_);
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = pidfd_ = -1;
    return std::nullopt;
  }

 private:
  void reaped(int status) {
    status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    child_detail::untrack(pid_);
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = pidfd_ = -1;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::string name_;
  std::optional<int> status_;
};

struct CommandResult {
  // The exit code; none when the command overran its limit and was ended (said on standard
  // error, and the benchmark exits 1) or could not be started.
  std::optional<int> status;
  std::string output;  // standard output, when collected
};

// Runs `sh -c command` for at most `limit`, with `input` on its standard input, collecting its
// standard output when `collect` is set (else it goes to this process's).
inline CommandResult run_command(const std::string& command, std::chrono::seconds limit,
                                 std::string_view input = {}, bool collect = false) {
  CommandResult result;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (!input.empty() && pipe2(in, O_CLOEXEC) != 0) return result;
  if (collect && pipe2(out, O_CLOEXEC) != 0) {
    if (in[0] >= 0) close(in[0]), close(in[1]);
    return result;
  }
  Child child = Child::spawn({"/bin/sh", "-c", command}, {.in = in[0], .out = out[1]});
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
  const auto deadline = Clock::now() + limit;
  std::size_t written = 0;
  int to = in[1], from = out[0];
  if (!child) {
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    report_unfinished("could not start: " + command);
    return result;
  }
  if (to >= 0 && input.empty()) close(to), to = -1;
  char buffer[65536];
  while ((to >= 0 || from >= 0) && child_detail::milliseconds_until(deadline) > 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (to >= 0) fds[count++] = {to, POLLOUT, 0};
    if (from >= 0) fds[count++] = {from, POLLIN, 0};
    if (poll(fds, count, child_detail::milliseconds_until(deadline)) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to) {
        const ssize_t n = write(to, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) close(to), to = -1;
      } else {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n > 0)
          result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
          close(from), from = -1;
      }
    }
  }
  if (to >= 0) close(to);
  if (from >= 0) close(from);
  result.status = child.wait_for(std::chrono::milliseconds(child_detail::milliseconds_until(deadline)));
  if (!result.status) {
    report_unfinished("did not finish within " + std::to_string(limit.count()) + " s, ended: " + command);
    child.stop();
  }
  return result;
}

}  // namespace quarn::bench
