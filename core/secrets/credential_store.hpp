#pragma once
// The one door to the saved secrets (passwords, passphrases, sudo and database passwords, the
// assistant's key). Secrets never stand in a file of the data directory: on the desktop they live
// in the Secret Service; tests use the in-memory store.
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/server_secrets.hpp"

namespace quarn::secrets {

// Every entry lives under this service name.
inline constexpr std::string_view kServiceName = "com.quarn.app";

// The error of a read or a save that the keyring refused because it is locked.
inline constexpr std::string_view keyring_locked_text =
    "The keyring that keeps Quarn's saved secrets is locked. Unlock it (in the desktop's "
    "Passwords and Keys, or by signing in to the desktop again) and try again.";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text of an account, none when there is no entry; an error when the store cannot
  // be asked.
  virtual std::expected<std::optional<std::string>, std::string> read(
      const std::string& account) = 0;
  virtual std::expected<void, std::string> write(const std::string& account,
                                                 const std::string& value) = 0;
  // Removing an account that has no entry succeeds.
  virtual std::expected<void, std::string> erase(const std::string& account) = 0;
};

enum class SecretKind { password, passphrase, sudo, database };

// The kinds a server keeps under its id; "database" belongs to the database client's connections.
inline constexpr std::array<SecretKind, 3> server_secret_kinds = {
    SecretKind::password, SecretKind::passphrase, SecretKind::sudo};

// The fixed owner of the assistant's API key (kind "password").
inline constexpr std::string_view assistant_key_owner = "anthropic-api-key";

// An owner text the program keeps its own secrets under: no record id from outside may be one,
// or its secrets would be that owner's.
bool is_reserved_owner(std::string_view id);

std::string_view secret_kind_text(SecretKind kind);
std::optional<SecretKind> secret_kind_from_text(std::string_view text);

// The owner's id, a colon and the kind ("srv-1:sudo").
std::string secret_account(std::string_view owner, SecretKind kind);

// Nothing when nothing (or only an empty text) is saved, and on every failure.
std::optional<std::string> secret_get(CredentialStore& store, const std::string& account);
// The same, with the failure's sentence (keyring_locked_text for a locked keyring).
std::expected<std::optional<std::string>, std::string> secret_read(CredentialStore& store,
                                                                   const std::string& account);

// Saves a non-empty value (replacing an earlier one); an absent or empty value deletes the
// account's entry.
std::expected<void, std::string> secret_set(CredentialStore& store, const std::string& account,
                                            const std::optional<std::string>& value);

std::optional<std::string> secret_get_kind(CredentialStore& store, SecretKind kind,
                                           std::string_view owner);
std::expected<void, std::string> secret_set_kind(CredentialStore& store, SecretKind kind,
                                                 std::string_view owner,
                                                 const std::optional<std::string>& value);

// The password, passphrase and sudo secrets of a server, each read on its own; none for an id
// that is a reserved owner, whatever record carries it. A read that fails leaves its secret out
// and its sentence in `unreadable`.
ServerSecrets load_server_secrets(CredentialStore& store, std::string_view server_id);

}  // namespace quarn::secrets
