/*
 * Refuses a change while a rollback deadline recorded by this process lies ahead, and only
 * otherwise asks for the server's hold.
 */
#include "core/modules/firewall/state.hpp"

#include "core/modules/firewall/guarded_apply.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"

namespace quarn::firewall {

std::expected<changes::ServerChangeHold, std::string> FirewallState::hold_server(
    const std::string& server_id, std::string_view what, std::chrono::seconds limit) {
  // Read once for both uses: until() answers only deadlines after this value, so the unsigned
  // subtraction below cannot wrap.
  const std::uint64_t now = epoch_millis_now();
  // Rounds up to whole seconds: 1 ms left gives 1, 1001 ms gives 2, never 0.
  if (auto until = pending_rollbacks.until(server_id, now))
    return std::unexpected(
        rollback_pending_text(static_cast<std::int64_t>((*until - now + 999) / 1000),
                              what == changes::kFirewallChange));
  return server_changes.take(server_id, what, limit);
}

}  // namespace quarn::firewall
