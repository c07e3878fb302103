#pragma once
// The remote port forwards of one connection: where a connection that the server delivers on a
// forwarded port goes on this machine. Filled by the remote tunnels; read when the server opens a
// "forwarded-tcpip" channel.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quarn::ssh {

struct ForwardTarget {
  std::string host;
  uint16_t port = 0;
};

class RemoteForwards {
 public:
  void add(std::string bind_address, uint32_t bind_port, ForwardTarget target);
  void remove(const std::string& bind_address, uint32_t bind_port);
  // The exact (address, port) entry, else any entry on that port (the server may name the bound
  // address differently from the request, e.g. "localhost" for "127.0.0.1").
  std::optional<ForwardTarget> find(const std::string& address, uint32_t port) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, uint32_t>, ForwardTarget> entries_;
};

}  // namespace quarn::ssh
