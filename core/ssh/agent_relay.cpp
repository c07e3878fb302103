/*
 * Runs an SSH agent conversation between two sockets on a background thread, dropping certificate
 * keys from the key list on its way back. `open` connects to the agent, makes a socket pair and
 * constructs the relay, whose thread starts at once in `run`. Each round there reads one
 * length-prefixed request, forwards it, and waits for the agent's answer before the next request
 * is read. Any failed read or write ends the loop and shuts down the relay's end of the pair,
 * which the other end sees as end of stream.
 */
#include "core/ssh/agent_relay.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quarn::ssh {
namespace {

constexpr unsigned char kAgentFailure = 5;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
// OpenSSH's own bound on one agent message.
constexpr std::uint32_t kMaxMessage = 256 * 1024;

// Big-endian; the caller guarantees four bytes. The casts stop a byte of 0x80 or more from being
// sign-extended over the higher bytes. The bytes 0, 0, 1, 2 give 258.
std::uint32_t read_u32(std::string_view bytes) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[0])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(bytes[1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(bytes[2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(bytes[3]));
}

void put_u32(std::string& out, std::uint32_t n) {
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
}

// One SSH "string" from the front of `rest`, which then starts after it.
bool take_string(std::string_view& rest, std::string_view& out) {
  if (rest.size() < 4) return false;
  std::uint32_t n = read_u32(rest);
  // Compared by subtraction, since 4 + n in 32 bits could wrap for a huge length. On failure
  // `rest` is left as it was.
  if (n > rest.size() - 4) return false;
  out = rest.substr(4, n);
  rest.remove_prefix(4 + n);
  return true;
}

// A key blob begins with its type name as a string. `blob` is a copy of the view, so the caller's
// still covers the whole key; one too short to hold a name counts as no certificate.
bool is_certificate(std::string_view blob) {
  std::string_view type;
  return take_string(blob, type) && type.ends_with("-cert-v01@openssh.com");
}

bool read_full(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_full(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One framed message (its payload), or nothing at the end of the stream.
bool read_message(int fd, std::string& payload) {
  char head[4];
  if (!read_full(fd, head, 4)) return false;
  std::uint32_t n = read_u32(std::string_view(head, 4));
  // Bounds the allocation below, and refusing empty messages lets `run` look at the first byte
  // unchecked.
  if (n == 0 || n > kMaxMessage) return false;
  payload.assign(n, '\0');
  return read_full(fd, payload.data(), n);
}

bool write_message(int fd, std::string_view payload) {
  std::string framed;
  put_u32(framed, static_cast<std::uint32_t>(payload.size()));
  framed += payload;
  return write_full(fd, framed);
}

}  // namespace

std::string without_certificate_identities(std::string_view message) {
  if (message.empty() || static_cast<unsigned char>(message[0]) != kIdentitiesAnswer)
    return std::string(message);
  std::string_view rest = message.substr(1);
  const std::string failure(1, static_cast<char>(kAgentFailure));
  if (rest.size() < 4) return failure;
  std::uint32_t count = read_u32(rest);
  rest.remove_prefix(4);
  std::string kept;
  std::uint32_t kept_count = 0;
  // The count is the agent's claim, so nothing is reserved from it: each round consumes at least
  // eight bytes or fails. Three identities with one certificate come out with a count of 2.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view blob, comment;
    if (!take_string(rest, blob) || !take_string(rest, comment)) return failure;
    if (is_certificate(blob)) continue;
    ++kept_count;
    put_u32(kept, static_cast<std::uint32_t>(blob.size()));
    kept += blob;
    put_u32(kept, static_cast<std::uint32_t>(comment.size()));
    kept += comment;
  }
  std::string out(1, static_cast<char>(kIdentitiesAnswer));
  put_u32(out, kept_count);
  return out + kept;
}

std::expected<std::unique_ptr<AgentRelay>, std::string> AgentRelay::open(const std::string& path) {
  int agent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (agent < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(agent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved before `close`, which may change errno.
    std::string why = std::strerror(errno);
    ::close(agent);
    return std::unexpected(why);
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::string why = std::strerror(errno);
    ::close(agent);
    return std::unexpected(why);
  }
  return std::make_unique<AgentRelay>(agent, pair[0], pair[1]);
}

// `thread_` is declared last, so the descriptors are set before `run` can use them.
AgentRelay::AgentRelay(int agent_fd, int relay_fd, int client_fd)
    : agent_fd_(agent_fd), relay_fd_(relay_fd), client_fd_(client_fd), thread_([this] { run(); }) {}

AgentRelay::~AgentRelay() {
  // Wakes the relay from its wait on libssh's side; libssh's end then reads the end of stream.
  ::shutdown(relay_fd_, SHUT_RDWR);
  ::shutdown(agent_fd_, SHUT_RDWR);
  // Joined before the closes, so that the thread never uses a descriptor number already given to
  // another file.
  thread_.join();
  ::close(relay_fd_);
  ::close(agent_fd_);
  if (client_fd_ >= 0) ::close(client_fd_);
}

// Ownership passes to the caller; the -1 left behind keeps the destructor from closing it too, and
// is what a second call returns.
int AgentRelay::take_client_end() {
  int fd = client_fd_;
  client_fd_ = -1;
  return fd;
}

void AgentRelay::run() {
  std::string request, answer;
  while (read_message(relay_fd_, request)) {
    if (!write_message(agent_fd_, request) || !read_message(agent_fd_, answer)) break;
    if (static_cast<unsigned char>(request[0]) == kRequestIdentities)
      answer = without_certificate_identities(answer);
    if (!write_message(relay_fd_, answer)) break;
  }
  ::shutdown(relay_fd_, SHUT_RDWR);
}

}  // namespace quarn::ssh
