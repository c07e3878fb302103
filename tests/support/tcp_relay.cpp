/*
 * Relays loopback connections with one accepting thread per listener and one pumping thread per
 * client, which copies bytes both ways. The mutex guards the hold flag, the accepted count and the
 * lists of sockets and threads; delay, freeze and stall are atomics that the pumps read without
 * it. A cut only shuts relayed sockets down, which wakes their pumps. Their descriptors are closed
 * after the threads are joined, so no pump can touch a reused number.
 */
#include "tests/support/tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quarn::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TcpRelay::TcpRelay(std::uint16_t target_port) : target_port_(target_port) {
  listen_on(0);
}

TcpRelay::~TcpRelay() {
  stop_all();
}

void TcpRelay::listen_on(std::uint16_t port) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets restore() bind the same port while connections from before the cut linger in TIME_WAIT.
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto address = loopback(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    ::close(listener);
    throw std::runtime_error("relay: cannot listen");
  }
  // Port 0 lets the kernel choose, so the real port is read back here for restore() to reuse.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  std::lock_guard guard(mutex_);
  listener_ = listener;
  threads_.emplace_back([this, listener] { accept_loop(listener); });
}

void TcpRelay::accept_loop(int listener) {
  while (true) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard guard(mutex_);
    sockets_.push_back(client);
    ++accepted_;
    changed_.notify_all();
    threads_.emplace_back([this, client] { pump(client); });
  }
}

void TcpRelay::pump(int client) {
  {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !held_; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto target = loopback(target_port_);
  {
    // Listed before connecting, so stop_all() closes it even if the connect fails.
    std::lock_guard guard(mutex_);
    sockets_.push_back(upstream);
  }
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buffer[16384];
  while (true) {
    if (stalled_.load()) {
      // Asking for no event still hears of a close (cut), and nothing is read.
      pollfd closing[2] = {{client, 0, 0}, {upstream, 0, 0}};
      if (::poll(closing, 2, 50) != 0) break;
      continue;
    }
    // The 50 ms limit makes an idle pump look at the stall flag again.
    if (::poll(fds, 2, 50) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // Only data is dropped while frozen; end of file or an error still ends the pump below.
      if (got > 0 && frozen_.load()) continue;
      if (got <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
        return;
      }
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(upstream, SHUT_RDWR);
}

void TcpRelay::cut() {
  std::lock_guard guard(mutex_);
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
  }
  for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

void TcpRelay::restore(std::chrono::milliseconds delay) {
  // Set before listening, so the first new connection already sees both values.
  delay_ms_.store(delay.count());
  frozen_.store(false);
  listen_on(port_);
}

void TcpRelay::hold() {
  std::lock_guard guard(mutex_);
  held_ = true;
}

void TcpRelay::release() {
  std::lock_guard guard(mutex_);
  held_ = false;
  changed_.notify_all();
}

bool TcpRelay::wait_accepted(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock guard(mutex_);
  // The count runs over the relay's whole life: one connection before a cut and one after satisfy
  // a count of 2.
  return changed_.wait_for(guard, limit, [&] { return accepted_ >= count; });
}

void TcpRelay::stop_all() {
  // Held pumps must be let go first, or the joins below would never return.
  release();
  cut();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    // Joined outside the lock, because the threads take it themselves.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard guard(mutex_);
  for (int socket : sockets_) ::close(socket);
  sockets_.clear();
}

}  // namespace quarn::test
