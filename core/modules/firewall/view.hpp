#pragma once
// What the Firewall page loads: a reading with the manager to work with, the SSH verdict, the
// open-port facts, the described rule pairs and the connection's firewalld zone.
#include <optional>

#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

FirewallBackend choose_backend(const FirewallStatus& status);

FirewallView firewall_view(FirewallStatus status, std::optional<SessionPath> session);

}  // namespace quarn::firewall
