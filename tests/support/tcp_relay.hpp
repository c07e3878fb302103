#pragma once
// A TCP relay on 127.0.0.1 in front of a target port, which a test can cut (every relayed
// connection closed, new ones refused) and bring back on the same port, or freeze (a dead link
// that is not closed: bytes either way are swallowed), or hold new connections until released.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::test {

class TcpRelay {
 public:
  explicit TcpRelay(std::uint16_t target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the listening socket and every relayed connection.
  void cut();
  // Listens again on the same port; each new connection waits `delay` before it is relayed.
  void restore(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // From now on every relayed connection, open or new, reads and drops what either side sends;
  // nothing is closed, so neither end learns that the link is gone. cut() closes them as usual;
  // restore() after it relays again.
  void freeze() { frozen_.store(true); }
  // From now on every relayed connection reads nothing more, as a link whose packets are dropped:
  // what either side sends stays in the sockets' buffers until they are full, and then a sender
  // waits. cut() still closes them.
  void stall() { stalled_.store(true); }
  // Connections accepted from now on wait, relaying nothing, until release(); a test knows that
  // a connect is under way (wait_accepted) and keeps it there as long as it needs.
  void hold();
  void release();
  // Whether `count` connections in all were accepted within `limit`.
  bool wait_accepted(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void listen_on(std::uint16_t port);
  void accept_loop(int listener);
  void pump(int client);
  void stop_all();

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  std::atomic<long long> delay_ms_{0};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t accepted_ = 0;
  int listener_ = -1;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

}  // namespace quarn::test
