/*
 * Finds a loopback TCP port by trial: candidates are bound and listened on in ascending order, and
 * the first that accepts both is answered after its probe socket is closed.
 */
#include "core/modules/tunnels/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::tunnels {

namespace {

bool can_listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding alone is not taken as proof: listen must succeed too.
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint16_t find_free_local_port(std::uint16_t from) {
  for (std::uint32_t port = from; port < 65535; ++port)
    if (can_listen(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  return from;
}

}  // namespace quarn::tunnels
