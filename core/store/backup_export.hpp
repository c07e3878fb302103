#pragma once
// Writing an app backup: the library and the preferences in a plain file, or, with a password,
// sealed together with the servers' saved secrets and private key files.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secrets/credential_store.hpp"
#include "core/store/server.hpp"
#include "core/store/settings.hpp"

namespace quarn::store {

// How the saved secrets of a sealed export were read: those put in, those that a locked keyring
// kept back, and those that failed otherwise (with the first such failure's sentence).
struct BackupSecretsRead {
  std::size_t put = 0;
  std::size_t locked = 0;
  std::size_t failed = 0;
  std::string failure;
};

// The backup file's text, or the error ("Encryption failed.", the random source's text). An
// empty password gives a plain file that reads nothing from `credentials` or key files. A secret
// that cannot be read is left out and counted in `read`.
std::expected<std::string, std::string> build_backup_document(
    const std::vector<Server>& servers, const AppSettings& settings,
    const std::optional<std::string>& db_connections, std::string_view password,
    secrets::CredentialStore& credentials, BackupSecretsRead* read = nullptr);

// The reply of a finished export, naming the file; a sealed one that lacks secrets it could not
// read says how many it holds and why the others are missing.
std::string backup_export_message(std::string_view path, bool sealed,
                                  const BackupSecretsRead& read = {});

}  // namespace quarn::store
