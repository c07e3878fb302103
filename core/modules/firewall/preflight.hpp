#pragma once
// The pre-flight probe before every load and change: the server's firewall state (as root) and
// the path of the desktop's own SSH connection (as the login user), read at the same time.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/firewall/cache.hpp"
#include "core/modules/firewall/records.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::firewall {

std::string_view connection_probe_script();

std::optional<SessionPath> parse_connection_probe(std::string_view output);

struct Preflight {
  FirewallStatus status;
  std::optional<SessionPath> session;
};

// Stores the reading in the cache on success; a failure leaves the cache entry as it was.
runtime::Task<std::expected<Preflight, std::string>> firewall_preflight(
    ssh::SessionManager& sessions, store::Server server, FirewallCache& cache);

}  // namespace quarn::firewall
