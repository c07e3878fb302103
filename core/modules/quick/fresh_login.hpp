#pragma once
// One command over a brand-new SSH connection of its own (never pooled): the proof that a login
// still works after an SSH change, and the reboot wait's probe.
#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/store/server.hpp"

namespace quarn::quick {

struct FreshLogin {
  ssh::ExecOutput out;
  // The key the server showed, when the connection got that far and it was trusted.
  std::optional<ssh::HostKey> key;
};

// Connects to the server's host on `port` (10 s), signs in with the saved secrets (without the
// saved password when `key_only`), runs the command unprivileged (20 s) and closes. The server
// must show a key already trusted for its saved host and port: an unknown or changed key is
// refused with the host-key sentence and nothing is learned. A failed connection is an output
// with its message as standard error and exit status -1.
runtime::Task<FreshLogin> fresh_login(secrets::CredentialStore& credentials, store::Server server,
                                      std::uint16_t port, bool key_only, std::string command);

runtime::Task<ssh::ExecOutput> fresh_login_exec(secrets::CredentialStore& credentials,
                                                store::Server server, std::uint16_t port,
                                                bool key_only, std::string command);

// Trusts the key that a pinned login showed under the server's host on another port.
void trust_key_on_port(const store::Server& server, std::uint16_t port, const ssh::HostKey& key);

}  // namespace quarn::quick
