#pragma once
// Turning a saved server into a live, signed-in session: transport (direct or through the jump
// host), host-key check, and sign-in by password, key file or agent.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/secrets/server_secrets.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

struct ConnectError {
  enum class Kind { host_key_changed, auth_failed, unreachable };
  Kind kind = Kind::unreachable;
  std::string message;  // empty for host_key_changed
  // The trust file holds a damaged entry for the server (the message names file and line): the
  // page offers to forget it.
  bool damaged_trust_entry = false;
  // For host_key_changed: the key that changed is the jump host's, not the server's (its host as
  // the server's record names it). The scan then shows the jump host's key, and trusting it
  // writes the jump host's entry.
  std::string jump_host;
};

// "hostKeyChanged", "authFailed", "unreachable".
std::string_view connect_error_kind_text(ConnectError::Kind kind);
// The sentence a caller shows for a failed connection.
std::string connect_error_text(const ConnectError& error);

// The settings every connection uses. libssh 0.10 offers no setting for a channel's initial
// window, the maximum packet size or the group-exchange sizes; it keeps its own values for them.
struct ClientConfig {
  std::chrono::milliseconds keepalive_interval{15000};
  int keepalive_limit = 3;
  uint64_t rekey_bytes = 1ull << 30;
  std::chrono::seconds rekey_interval{3600};
  // Messages of one channel that wait for their reader before the channel holds data back.
  std::size_t channel_buffer_messages = 100;
};
ClientConfig ssh_client_config();
// Test tooling: connections opened afterwards use these settings instead (none: the defaults
// above), so that a test sees the keepalive act within a second, not a minute.
void override_ssh_client_config(std::optional<ClientConfig> config);

// Connects and signs in; with a pin, the server's key must be trusted under the pin's entry. The transport has the time limit T (each transport, with a jump host),
// the sign-in 2T.
Task<std::expected<std::shared_ptr<Session>, ConnectError>> ssh_connect_and_authenticate(
    const store::Server& server, const secrets::ServerSecrets& secrets, std::chrono::seconds limit,
    std::optional<HostKeyPin> pin = std::nullopt);

}  // namespace quarn::ssh
