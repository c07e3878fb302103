#pragma once
// The user's login shell on this computer in a pseudo-terminal (forkpty), for local terminals.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

class LocalPty {
 public:
  // Starts $SHELL (else /bin/sh) as a login shell in `home` (when given) with TERM=xterm-256color
  // and COLORTERM=truecolor added to this program's environment.
  static std::expected<std::unique_ptr<LocalPty>, std::string> spawn(
      std::uint16_t cols, std::uint16_t rows, const std::optional<std::string>& home);
  ~LocalPty();
  LocalPty(const LocalPty&) = delete;
  LocalPty& operator=(const LocalPty&) = delete;

  pid_t pid() const { return pid_; }

  // Blocking read of the shell's output; 0 at its end (every holder of the terminal has closed
  // it), -1 on an error.
  long read(char* into, std::size_t size);
  // Writes all bytes; the error is the system's text.
  std::expected<void, std::string> write(std::string_view bytes);
  std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows);

  // Waits for the shell to end and reaps it: its exit code, none when it was ended by a signal or
  // the wait failed. Called once, by the terminal's reader.
  std::optional<int> wait_exit();

  // Ends the shell without waiting: SIGHUP to every process of its session now, SIGKILL to those
  // still there shortly after.
  void hang_up();

 private:
  // The shell is reaped only once no signal is pending for its session: until then its process
  // id (and so its session id) cannot be given to another process.
  struct Ending {
    std::mutex mutex;
    std::condition_variable idle;
    bool killing = false;
    bool reaped = false;
  };

  LocalPty(int master, pid_t pid) : master_(master), pid_(pid) {}
  int master_;
  pid_t pid_;
  std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
};

// "{message} (os error {n})" for an errno value.
std::string os_error_text(int error);

}  // namespace quarn::platform
