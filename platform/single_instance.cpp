#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/activation_token.hpp"

namespace quarn::platform {
namespace {

constexpr std::string_view lock_name = "com.quarn.app.lock";
constexpr std::string_view socket_name = "com.quarn.app.sock";
// A command line longer than this is not a deep link; the rest is cut off.
constexpr std::size_t max_message = 64 * 1024;
constexpr std::string_view token_prefix = "--activation-token=";

std::string system_reason() {
  return std::strerror(errno);
}

// The folder must be ours and closed to others, or another user could plant the socket.
std::expected<void, std::string> prepare_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("Cannot create " + dir.string() + ": " + system_reason());
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0022) != 0) {
    return std::unexpected(dir.string() + " is not a private folder of this user.");
  }
  return {};
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends the command line to the running instance and waits for its acknowledgement, retrying
// while it is still starting (it holds the lock before its socket listens).
std::expected<void, std::string> send_hand_over(const std::filesystem::path& path,
                                                const HandOver& hand_over) {
  auto address = socket_address(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("Cannot reach the running Quarn: " + system_reason());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      // An instance that accepted but does not read or answer (stopped, or hung) must not hold
      // this start beyond the deadline.
      const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                     deadline - std::chrono::steady_clock::now()),
                                 std::chrono::microseconds(1000));
      timeval timeout{.tv_sec = static_cast<time_t>(left.count() / 1000000),
                      .tv_usec = static_cast<suseconds_t>(left.count() % 1000000)};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
      bool sent = write_all(fd, encode_hand_over(hand_over)) && ::shutdown(fd, SHUT_WR) == 0;
      char ack = 0;
      bool acknowledged = sent && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
      ::close(fd);
      if (acknowledged) return {};
      return std::unexpected(std::string("The running Quarn did not take the request."));
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("The running Quarn does not answer."));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string message;
  for (const auto& arg : hand_over.args) (message += arg) += '\0';
  // The element goes in even without a token, so that a last argument of the command line that
  // happens to look like it is never taken for it.
  message += token_prefix;
  if (valid_activation_token(hand_over.activation_token)) message += hand_over.activation_token;
  message += '\0';
  return message;
}

HandOver decode_hand_over(std::string_view message) {
  HandOver hand_over;
  while (!message.empty()) {
    auto end = message.find('\0');
    hand_over.args.emplace_back(message.substr(0, end));
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  if (!hand_over.args.empty() && hand_over.args.back().starts_with(token_prefix)) {
    std::string token = hand_over.args.back().substr(token_prefix.size());
    hand_over.args.pop_back();
    if (valid_activation_token(token)) hand_over.activation_token = std::move(token);
  }
  return hand_over;
}

std::filesystem::path instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return runtime;
  }
  return "/tmp/quarn-" + std::to_string(::getuid());
}

std::expected<std::unique_ptr<SingleInstance>, ClaimError> SingleInstance::claim(
    const std::filesystem::path& dir, const HandOver& hand_over) {
  auto failed = [](std::string message, bool another_runs = false) {
    return std::unexpected(ClaimError{std::move(message), another_runs});
  };
  if (auto ready = prepare_dir(dir); !ready) return failed(ready.error());
  const auto lock_path = dir / lock_name;
  const auto socket_path = dir / socket_name;
  if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return failed("The folder " + dir.string() + " has too long a path.");
  }

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return failed("Cannot open " + lock_path.string() + ": " + system_reason());
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return failed("Cannot lock " + lock_path.string());
    if (auto sent = send_hand_over(socket_path, hand_over); !sent) return failed(sent.error(), true);
    return nullptr;
  }

  // We hold the lock, so a socket file left here is from an instance that has ended.
  ::unlink(socket_path.c_str());
  int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = socket_address(socket_path);
  if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
      ::listen(socket_fd, 16) != 0) {
    auto reason = system_reason();
    if (socket_fd >= 0) ::close(socket_fd);
    ::close(lock_fd);
    return failed("Cannot listen on " + socket_path.string() + ": " + reason);
  }
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(lock_fd, socket_fd, stop_fd, socket_path));
}

SingleInstance::SingleInstance(int lock_fd, int socket_fd, int stop_fd,
                               std::filesystem::path socket_path)
    : lock_fd_(lock_fd),
      socket_fd_(socket_fd),
      stop_fd_(stop_fd),
      socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof(one));
    thread_.join();
  }
  ::unlink(socket_path_.c_str());
  ::close(socket_fd_);
  ::close(stop_fd_);
  ::close(lock_fd_);
}

void SingleInstance::listen(Handler handler) {
  thread_ = std::jthread([this, handler = std::move(handler)] { serve(handler); });
}

void SingleInstance::serve(const Handler& handler) {
  while (true) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer{};
    socklen_t peer_size = sizeof(peer);
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    // A client that stalls must not hold up the instance for long.
    timeval timeout{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string message;
    char buffer[4096];
    bool complete = false;
    while (message.size() < max_message) {
      auto n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        complete = n == 0;
        break;
      }
      message.append(buffer, static_cast<std::size_t>(n));
    }
    // A start that gave up waiting (this instance was stopped, or slow) has told its user that
    // the request was not taken; acting on it now would surprise that user, and run it twice
    // when they retry.
    if (complete && write_all(client, "1")) handler(decode_hand_over(message));
    ::close(client);
  }
}

}  // namespace quarn::platform
