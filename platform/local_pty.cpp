#include "platform/local_pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "core/store/atomic_file.hpp"

extern char** environ;

namespace quarn::platform {

namespace {

// The shell gets this long to end after SIGHUP before SIGKILL.
constexpr auto hangup_grace = std::chrono::milliseconds(1500);

std::vector<std::string> shell_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("TERM=") || text.starts_with("COLORTERM=")) continue;
    env.emplace_back(text);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  return env;
}

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && shell[0] == '/' && ::access(shell, X_OK) == 0) return shell;
  return "/bin/sh";
}

// Every process of the shell's session: the shell and all its jobs, whatever process group job
// control gave them. The session keeps its id in use while any member lives, so the id cannot
// name another process meanwhile. A process that ends while its stat is read fails the read
// (ESRCH): the plain reader answers an error where a stream would throw, and it counts as gone.
void signal_session(pid_t session, int sig) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = store::read_file(it->path() / "stat").value_or("");
    // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0;
    if (fields >> state >> ppid >> pgrp >> sid && sid == session)
      ::kill(static_cast<pid_t>(std::stol(name)), sig);
  }
}

}  // namespace

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::expected<std::unique_ptr<LocalPty>, std::string> LocalPty::spawn(
    std::uint16_t cols, std::uint16_t rows, const std::optional<std::string>& home) {
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  const std::string shell = login_shell();
  const std::string base = shell.substr(shell.rfind('/') + 1);
  const std::string argv0 = "-" + base;  // a leading "-" asks for a login shell
  std::vector<std::string> env = shell_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(argv0.c_str()), nullptr};
  const char* fallback = "/bin/sh";
  char* fallback_argv[] = {const_cast<char*>("-sh"), nullptr};

  winsize size{};
  size.ws_col = cols == 0 ? 1 : cols;
  size.ws_row = rows == 0 ? 1 : rows;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(os_error_text(errno));
  if (pid == 0) {
    // The shell must not inherit this program's sockets and files.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    if (home) (void)::chdir(home->c_str());
    ::execve(shell.c_str(), argv, envp.data());
    ::execve(fallback, fallback_argv, envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<LocalPty>(new LocalPty(master, pid));
}

LocalPty::~LocalPty() {
  ::close(master_);
}

long LocalPty::read(char* into, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(master_, into, size);
    if (n < 0 && errno == EINTR) continue;
    // Linux answers EIO once the last holder of the terminal's other side has closed it.
    if (n < 0 && errno == EIO) return 0;
    return static_cast<long>(n);
  }
}

std::expected<void, std::string> LocalPty::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> LocalPty::resize(std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0)
    return std::unexpected("Could not resize the terminal to " + std::to_string(cols) + "×" +
                           std::to_string(rows) + ": " + os_error_text(errno));
  return {};
}

std::optional<int> LocalPty::wait_exit() {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  {
    std::unique_lock lock(ending_->mutex);
    ending_->idle.wait(lock, [this] { return !ending_->killing; });
    ending_->reaped = true;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (rc != 0 || info.si_code != CLD_EXITED) return std::nullopt;
  return info.si_status;
}

void LocalPty::hang_up() {
  {
    std::lock_guard lock(ending_->mutex);
    if (ending_->reaped || ending_->killing) return;
    ending_->killing = true;
  }
  ::kill(pid_, SIGHUP);
  signal_session(pid_, SIGHUP);
  // The last resort runs on its own thread so that closing never waits for the shell.
  std::thread([pid = pid_, ending = ending_] {
    std::this_thread::sleep_for(hangup_grace);
    signal_session(pid, SIGKILL);
    {
      std::lock_guard lock(ending->mutex);
      ending->killing = false;
    }
    ending->idle.notify_all();
  }).detach();
}

}  // namespace quarn::platform
