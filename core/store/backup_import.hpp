#pragma once
// Reading an app backup back: opening (read, check, unseal, check the payload), the summary shown
// before an import, and the steps of applying one that do not touch the application state.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/secrets/credential_store.hpp"
#include "core/store/backup_envelope.hpp"

namespace quarn::store {

inline constexpr std::string_view not_a_backup = "This file is not a Quarn backup.";
inline constexpr std::string_view wrong_backup_password =
    "The backup could not be opened with that password.";

// The file is sealed: `wrong` is false when no password was given, true when it did not open it.
struct BackupPasswordNeeded {
  bool wrong = false;
};

using BackupOpening = std::variant<Payload, BackupPasswordNeeded>;

// Reads and nothing else. Fails with "Could not read {path}.", "This file is not a Quarn backup."
// or "This backup was made by a newer version of Quarn."; a plain file's secrets and key files are
// dropped.
std::expected<BackupOpening, std::string> open_backup_document(
    const std::string& path, const std::optional<std::string>& password);

// What an import of `payload` would do to a library holding `current_ids`.
std::string backup_summary(const Payload& payload, const std::set<std::string>& current_ids,
                           bool current_require_unlock);

// A secret of the backup that the keyring did not take.
struct SecretNotStored {
  std::string account;
  std::string error;
};
struct SecretsRestored {
  std::size_t stored = 0;
  std::vector<SecretNotStored> not_stored;
};

// Stores every secret of a known kind ("<id>:password|passphrase|sudo"; the check has left no
// other); a failure is counted and the next one follows.
SecretsRestored restore_backup_secrets(secrets::CredentialStore& credentials,
                                       const Payload& payload);

// Writes each server's key file into `keys_dir` (named by the server id, readable by the user
// alone, in a folder only the user can enter) unless the server's key path already names a file
// here, and points the server's keyPath at it. Failures leave the server as it was.
void restore_backup_key_files(std::vector<Server>& servers, const Payload& payload,
                              const std::filesystem::path& keys_dir);

// Writes the saved database connections when `file` does not exist yet; failures are ignored.
// True when the file was written.
bool restore_backup_db_connections(const Payload& payload, const std::filesystem::path& file);

// Gives each server whose id is one of `taken` (the ids of records that own secrets of their own,
// such as database connections) or an owner the program reserves a new id, moving its secrets and
// key file with it. Answers each old id with its new one.
std::map<std::string, std::string> free_backup_server_ids(Payload& payload,
                                                          const std::set<std::string>& taken);

struct BackupMerge {
  std::size_t added = 0;
  // Ids of library servers replaced, in the order met.
  std::vector<std::string> updated;
};

// Replaces servers of the same id in place, appends the others (marked Disconnected).
BackupMerge merge_backup_servers(std::vector<Server>& library, std::vector<Server> incoming);

}  // namespace quarn::store
