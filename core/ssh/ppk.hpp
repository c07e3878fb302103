#pragma once
// Reader of PuTTY private key files (.ppk, versions 2 and 3), giving the key in OpenSSH's
// private-key format for the SSH library to import.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::ssh {

struct PpkError {
  bool needs_passphrase = false;  // encrypted and no passphrase given
  std::string text;
};

bool is_ppk_text(std::string_view text);

// The unencrypted OpenSSH private-key text of the key (ssh-ed25519, ssh-rsa, ecdsa-sha2-*).
std::expected<std::string, PpkError> ppk_to_openssh(std::string_view text,
                                                    const std::optional<std::string>& passphrase);

}  // namespace quarn::ssh
