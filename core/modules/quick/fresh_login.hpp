#pragma once
// One command over a brand-new SSH connection of its own (never pooled): the proof that a login
// still works after an SSH change, and the reboot wait's probe.
#include <cstdint>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/store/server.hpp"

namespace quarn::quick {

// Connects to the server's host on `port` (10 s), signs in with the saved secrets (without the
// saved password when `key_only`), runs the command unprivileged (20 s) and closes. A failed
// connection is an output with its message as standard error and exit status -1.
runtime::Task<ssh::ExecOutput> fresh_login_exec(secrets::CredentialStore& credentials,
                                                store::Server server, std::uint16_t port,
                                                bool key_only, std::string command);

}  // namespace quarn::quick
