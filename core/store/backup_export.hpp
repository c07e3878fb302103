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

// The backup file's text, or the error ("Encryption failed.", the random source's text). An
// empty password gives a plain file that reads nothing from `credentials` or key files.
std::expected<std::string, std::string> build_backup_document(
    const std::vector<Server>& servers, const AppSettings& settings,
    const std::optional<std::string>& db_connections, std::string_view password,
    secrets::CredentialStore& credentials);

// The reply of a finished export, naming the file.
std::string backup_export_message(std::string_view path, bool sealed);

}  // namespace quarn::store
