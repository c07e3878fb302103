#pragma once
// Two look-ups beside connecting: the connection test (a fresh connection outside the pool that
// proves a command runs) and the host-key scan (the server's key, without signing in to it).
#include <chrono>
#include <optional>

#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

struct ConnectionTestResult {
  std::optional<ConnectError> error;  // none: the test passed
  std::optional<ScannedHostKey> host_key;
};

// `saved` serves the host-key scan that follows a changed key (its jump-host sign-in).
Task<ConnectionTestResult> test_connection(const store::Server& server,
                                           const secrets::ServerSecrets& secrets,
                                           std::chrono::seconds limit,
                                           secrets::CredentialStore& saved);

// The key the server presents, or none (offline, failed handshake, time limit). Never signs in
// to the server itself and never touches the trust file for it. Through a jump host whose key
// no longer matches its trusted entry, the jump host's key (under the jump host's host field).
Task<std::optional<ScannedHostKey>> scan_host_key(const store::Server& server,
                                                  std::chrono::seconds limit,
                                                  secrets::CredentialStore& saved);

}  // namespace quarn::ssh
