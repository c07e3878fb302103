/*
 * Builds the text of an app backup and the sentence shown after it is saved. With an empty
 * password the payload goes into the envelope as plain JSON, without secrets or key files. With a
 * password, each server's secrets and key file are gathered first, then the whole payload is
 * written as compact JSON, sealed, and stored as base64. The tally filled while reading secrets is
 * what the closing sentence is later worded from.
 */
#include "core/store/backup_export.hpp"

#include <ctime>
#include <filesystem>

#include "core/store/backup_crypto.hpp"
#include "core/store/backup_envelope.hpp"
#include "core/text/fill.hpp"
#include "core/text/home_path.hpp"

namespace quarn::store {

namespace {

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  // The text takes 20 characters and its terminator for a four-digit year, so 32 bytes hold it.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::expected<std::string, std::string> build_backup_document(
    const std::vector<Server>& servers, const AppSettings& settings,
    const std::optional<std::string>& db_connections, std::string_view password,
    secrets::CredentialStore& credentials, BackupSecretsRead* read) {
  BackupSecretsRead tally;
  Payload payload{servers, settings, db_connections, std::nullopt, std::nullopt};
  // The payload holds copies, so the caller's servers keep their live status.
  for (auto& server : payload.servers) server.status = ConnectionStatus::Disconnected;
  Envelope envelope{std::string(backup_format), backup_version, utc_now_text(), false};

  // This path returns before the tally is stored, so `read` keeps whatever the caller put there.
  if (password.empty()) {
    envelope.payload = std::move(payload);
    return envelope_to_text(envelope);
  }

  TextMap secrets;
  TextMap key_files;
  for (const auto& server : payload.servers) {
    // "database" under a server's id would be a database connection's secret: not the server's.
    // A record that carries a reserved owner as its id owns none of that owner's secrets.
    if (!secrets::is_reserved_owner(server.id)) {
      for (auto kind : secrets::server_secret_kinds) {
        auto account = secrets::secret_account(server.id, kind);
        auto secret = secrets::secret_read(credentials, account);
        // An account that reads without error but holds no secret is counted nowhere.
        if (secret && *secret) {
          secrets[account] = **secret;
          ++tally.put;
        } else if (!secret && secret.error() == secrets::keyring_locked_text) {
          ++tally.locked;
        } else if (!secret) {
          // Only the first failure's text is kept; later ones just raise the count.
          if (tally.failed++ == 0) tally.failure = secret.error();
        }
      }
    }
    // Whatever the login method: a server signed in by password today may keep its key for
    // another day, and the import restores the key path it names.
    if (server.key_path && !server.key_path->empty()) {
      if (auto text = read_utf8_file(text::expand_tilde(*server.key_path))) {
        key_files[server.id] = std::move(*text);
      }
    }
  }
  payload.secrets = std::move(secrets);
  // Stored before sealing, so the caller has the counts even when a later step fails.
  if (read) *read = tally;
  payload.key_files = std::move(key_files);

  // Salt and nonce are drawn anew for each export, because AES-GCM loses its protection when a
  // nonce repeats under one key.
  auto salt = random_bytes(backup_salt_size);
  if (!salt) return std::unexpected(salt.error());
  auto nonce = random_bytes(backup_nonce_size);
  if (!nonce) return std::unexpected(nonce.error());
  auto sealed = seal_backup(password, *salt, backup_iterations, *nonce,
                            json::write(payload_to_json(payload), json::Layout::Compact));
  if (!sealed) return std::unexpected(sealed.error());

  envelope.encrypted = true;
  envelope.iterations = backup_iterations;
  envelope.salt = encode_base64_text(*salt);
  envelope.sealed = encode_base64_text(*sealed);
  return envelope_to_text(envelope);
}

std::string backup_export_message(std::string_view path, bool sealed,
                                  const BackupSecretsRead& read) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (!sealed) return "Saved " + name + " without passwords or keys.";
  // Tested before the locked case because its count covers both: 5 put, 1 failed and 2 locked
  // reads "including 5 saved secrets; 3 more could not be read".
  if (read.failed > 0) {
    return text::fill("Saved encrypted {} including {} saved secrets; {} more could not be read "
                      "({}), so export again once they can be.",
                      name, read.put, read.failed + read.locked, read.failure);
  }
  if (read.locked > 0) {
    return text::fill("Saved encrypted {} including {} of {} saved secrets: the keyring is "
                      "locked; unlock it and export again.",
                      name, read.put, read.put + read.locked);
  }
  return "Saved encrypted " + name + " including passwords and keys.";
}

}  // namespace quarn::store
