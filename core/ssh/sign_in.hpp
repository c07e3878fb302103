#pragma once
// The sign-in steps of a connection (internal to core/ssh). They run on the connection's engine
// thread as blocking libssh calls; the caller bounds them with a time limit.
#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/server_secrets.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

struct AuthOutcome {
  enum class Kind { accepted, refused, message };
  Kind kind = Kind::refused;
  std::string text;  // for message: the sentence to show
};

// True when the key text is stored encrypted (OpenSSH format with a cipher, PEM with
// "ENCRYPTED", PKCS#8 encrypted, or a PuTTY file with encryption).
bool private_key_is_encrypted(std::string_view text);

// Reads and decodes the key file (OpenSSH, PEM, PKCS#8, PuTTY) and offers it for `user`.
AuthOutcome load_private_key(ssh_session session, const std::string& user, const std::string& path,
                             const std::optional<std::string>& passphrase);

// Offers the identities of the agent at SSH_AUTH_SOCK, one after another.
AuthOutcome ssh_agent_authenticate(ssh_session session, const std::string& user);

// The server's sign-in by its authentication method.
AuthOutcome sign_in(ssh_session session, const store::Server& server,
                    const secrets::ServerSecrets& secrets);

// The jump host's sign-in: the server's key file, the agent, then the default key files.
bool jump_host_sign_in(ssh_session session, const std::string& user, const store::Server& server,
                       const secrets::ServerSecrets& secrets);

}  // namespace quarn::ssh
