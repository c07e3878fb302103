#pragma once
// Proposing a free port on 127.0.0.1 for a new local tunnel.
#include <cstdint>

namespace quarn::tunnels {

// The first port from `from` upward (65535 is never tried) that can be bound and listened on at
// 127.0.0.1; `from` itself when none can. The port is released before it is answered.
std::uint16_t find_free_local_port(std::uint16_t from);

}  // namespace quarn::tunnels
