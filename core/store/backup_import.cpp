/*
 * Turns a backup file into a checked Payload, describes what an import would change, and applies
 * the parts of one to a server list, the credential store and the disk. The functions share no
 * state beyond the Payload and server lists passed in, so the caller sets the order of the steps.
 * Servers, secrets and key files are tied together by server id alone. free_backup_server_ids
 * rewrites those ids, so it has to run before the steps that look things up by them.
 * restore_backup_key_files records new paths only in the list it is given, which must therefore be
 * the library or the list about to be merged into it.
 */
#include "core/store/backup_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/json/fields.hpp"
#include "core/store/atomic_file.hpp"
#include "core/store/backup_crypto.hpp"
#include "core/text/home_path.hpp"
#include "core/text/id_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::store {

namespace {

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Private key material: created (or truncated) with mode 0600, and kept at 0600 when the file was
// there before with other bits.
bool write_private_file(const std::filesystem::path& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a key is
  // not written through one to another place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a file it creates. Setting it again before the first
  // write means no key byte lands in a file that still has wider bits; if this fails, the loop is
  // skipped.
  bool ok = ::fchmod(fd, 0600) == 0;
  // write may take fewer bytes than asked, so each round drops what was taken and goes on with the
  // rest; an interrupted call is simply repeated. Empty text gives an empty file and counts as
  // success.
  while (ok && !text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0)
      ok = false;
    else
      text.remove_prefix(static_cast<std::size_t>(written));
  }
  // close stands first so that the descriptor is released even after a failed write, and an error
  // reported only on closing still counts as a failure.
  return ::close(fd) == 0 && ok;
}

bool make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  // create_directories leaves the mode of an existing folder alone, so the mode is set here in
  // both cases. Parent folders created on the way keep their default modes.
  return ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

std::expected<BackupOpening, std::string> open_backup_document(
    const std::string& path, const std::optional<std::string>& password) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected("Could not read " + path + ".");
  auto envelope = envelope_from_text(*text);
  // The format is tested before the version, so a foreign file is not reported as a newer backup.
  if (!envelope || envelope->format != backup_format) return failure(not_a_backup);
  if (envelope->version > backup_version) {
    return failure("This backup was made by a newer version of Quarn.");
  }

  Payload payload;
  if (!envelope->encrypted) {
    if (!envelope->payload) return failure(not_a_backup);
    payload = std::move(*envelope->payload);
    payload.secrets.reset();
    payload.key_files.reset();
  } else {
    // An empty password counts as none. This comes before the sealed fields are looked at, so
    // damage in them shows only once a password is given.
    if (!password || password->empty()) return BackupPasswordNeeded{false};
    const std::uint32_t rounds = envelope->iterations.value_or(backup_iterations);
    // The round count comes from the file and sets the work of deriving the key, so it is bounded
    // before use: 10000 and 10000000 pass, 9999 does not.
    if (rounds < 10000 || rounds > 10000000) return failure(not_a_backup);
    auto salt = envelope->salt ? decode_base64_text(*envelope->salt) : std::nullopt;
    auto sealed = envelope->sealed ? decode_base64_text(*envelope->sealed) : std::nullopt;
    if (!salt || !sealed || sealed->size() < backup_nonce_size + backup_tag_size) {
      return failure(not_a_backup);
    }
    auto plaintext = open_sealed_backup(*password, *salt, rounds, *sealed);
    // A failed opening is returned as a value, not as an error, so the caller can ask for the
    // password again. Plaintext that does not read as a payload gets the same answer below.
    if (!plaintext) return BackupPasswordNeeded{true};
    auto opened = backup_payload_from_slice(*plaintext);
    std::fill(plaintext->begin(), plaintext->end(), '\0');
    if (!opened) return BackupPasswordNeeded{true};
    payload = std::move(*opened);
  }

  // Both branches meet here: a payload that was sealed is checked just like a plain one.
  auto checked = sanitize_backup_payload(std::move(payload));
  if (!checked) return failure(not_a_backup);
  return std::move(*checked);
}

std::string backup_summary(const Payload& payload, const std::set<std::string>& current_ids,
                           bool current_require_unlock) {
  const std::size_t total = payload.servers.size();
  // With five servers of which two have ids in `current_ids`, the first paragraph reads "5
  // server(s): 3 new, 2 replacing ones you have."
  const auto replacing = static_cast<std::size_t>(std::ranges::count_if(
      payload.servers, [&](const Server& server) { return current_ids.contains(server.id); }));

  std::vector<std::string> paragraphs;
  paragraphs.push_back(std::to_string(total) + " server(s): " + std::to_string(total - replacing) +
                       " new, " + std::to_string(replacing) + " replacing ones you have.");
  if (total > 0) {
    std::string lines;
    for (std::size_t i = 0; i < std::min<std::size_t>(total, 6); ++i) {
      const Server& server = payload.servers[i];
      if (i > 0) lines += '\n';
      lines += server.name + " (" + server.username + "@" + server.host;
      if (server.jump_host && !server.jump_host->empty()) lines += " via " + *server.jump_host;
      lines += ")";
    }
    if (total > 6) lines += "\n\u2026";
    paragraphs.push_back(std::move(lines));
  }
  const std::size_t saved = (payload.secrets ? payload.secrets->size() : 0) +
                            (payload.key_files ? payload.key_files->size() : 0);
  if (saved > 0) {
    paragraphs.push_back(std::to_string(saved) + " saved password(s) and SSH key(s).");
  }
  if (!payload.skipped_unowned.empty()) {
    paragraphs.push_back(std::to_string(payload.skipped_unowned.size()) +
                         " saved secret(s) that belong to no server of this backup are left out.");
  }
  if (!payload.skipped_kinds.empty()) {
    // Named by their server and kind; the kind comes from the file, so only its head is shown.
    std::string named;
    for (std::size_t i = 0; i < std::min<std::size_t>(payload.skipped_kinds.size(), 6); ++i) {
      const std::string& account = payload.skipped_kinds[i];
      const auto colon = account.find(':');
      // "abc:token" gives the id "abc" and the kind "token". Without a colon, `colon` is npos and
      // `colon + 1` wraps to 0, so the whole text serves as both id and kind.
      const std::string id = account.substr(0, colon);
      auto owner = std::ranges::find(payload.servers, id, &Server::id);
      if (i > 0) named += ", ";
      named += (owner != payload.servers.end() ? owner->name : id) + " " +
               json::quoted_head(text::lossy_utf8_text(account.substr(colon + 1)));
    }
    if (payload.skipped_kinds.size() > 6) named += ", \u2026";
    paragraphs.push_back(std::to_string(payload.skipped_kinds.size()) +
                         " saved secret(s) of servers of this backup are left out, as a server keeps "
                         "only a password, a key passphrase and a sudo password: " +
                         named + ".");
  }
  // Only a change from on to off is announced; a lock that stays on or gets turned on is not
  // mentioned.
  const bool lock_turned_off = current_require_unlock && !payload.settings.require_unlock;
  paragraphs.push_back(std::string("Your preferences are replaced") +
                       (lock_turned_off ? ", and the app lock is turned off" : "") + ".");

  std::string summary;
  for (const auto& paragraph : paragraphs) {
    if (!summary.empty()) summary += "\n\n";
    summary += paragraph;
  }
  return summary;
}

SecretsRestored restore_backup_secrets(secrets::CredentialStore& credentials,
                                       const Payload& payload) {
  SecretsRestored restored;
  if (!payload.secrets) return restored;
  for (const auto& [account, secret] : *payload.secrets) {
    const auto colon = account.find(':');
    // Entries without a colon or with an unknown kind are passed over and appear in neither
    // result.
    if (colon == std::string::npos) continue;
    auto kind = secrets::secret_kind_from_text(std::string_view(account).substr(colon + 1));
    if (!kind) continue;
    auto stored = secrets::secret_set_kind(credentials, *kind, account.substr(0, colon), secret);
    if (stored)
      ++restored.stored;
    else
      restored.not_stored.push_back({account, stored.error()});
  }
  return restored;
}

void restore_backup_key_files(std::vector<Server>& servers, const Payload& payload,
                              const std::filesystem::path& keys_dir) {
  if (!payload.key_files) return;
  for (auto& server : servers) {
    auto entry = payload.key_files->find(server.id);
    if (entry == payload.key_files->end()) continue;
    if (server.key_path) {
      std::error_code error;
      // The overload with an error code does not throw and answers false on an error, so a path
      // that cannot be examined is treated as missing and the key is written.
      if (std::filesystem::exists(text::expand_tilde(*server.key_path), error)) continue;
    }
    // Reached only when a server needs its key written, so an import without such a server creates
    // no folder.
    if (!make_private_folder(keys_dir)) continue;
    const auto file = keys_dir / server.id;
    if (write_private_file(file, entry->second)) server.key_path = file.string();
  }
}

bool restore_backup_db_connections(const Payload& payload, const std::filesystem::path& file) {
  if (!payload.db_connections || payload.db_connections->empty()) return false;
  struct stat existing {};
  // lstat does not follow links, so even a dangling symbolic link counts as existing and is left
  // alone.
  if (::lstat(file.c_str(), &existing) == 0) return false;
  return write_file_plain(file, *payload.db_connections).has_value();
}

std::map<std::string, std::string> free_backup_server_ids(Payload& payload,
                                                          const std::set<std::string>& taken) {
  std::map<std::string, std::string> renamed;
  for (auto& server : payload.servers) {
    if (!secrets::is_reserved_owner(server.id) && !taken.contains(server.id)) continue;
    // Two servers of one id stay one: the second still replaces the first.
    auto [entry, fresh] = renamed.try_emplace(server.id);
    if (fresh) entry->second = text::new_id_text();
    server.id = entry->second;
  }
  // Secrets move in a second pass, once per old id, so servers sharing an id do not move them
  // twice.
  for (const auto& [from, to] : renamed) {
    if (payload.secrets) {
      for (auto kind : secrets::server_secret_kinds) {
        // Extracting the map node lets its key be changed while the secret stays in place. The
        // node is empty when the server has no secret of this kind.
        auto moved = payload.secrets->extract(secrets::secret_account(from, kind));
        if (!moved) continue;
        moved.key() = secrets::secret_account(to, kind);
        payload.secrets->insert(std::move(moved));
      }
    }
    if (payload.key_files) {
      // Key files are filed under the bare server id, without a kind.
      if (auto moved = payload.key_files->extract(from)) {
        moved.key() = to;
        payload.key_files->insert(std::move(moved));
      }
    }
  }
  return renamed;
}

BackupMerge merge_backup_servers(std::vector<Server>& library, std::vector<Server> incoming) {
  BackupMerge merge;
  for (auto& server : incoming) {
    server.status = ConnectionStatus::Disconnected;
    // The search also covers servers appended earlier in this loop. A library of "a" merged with
    // "a", "b", "b" gives one added and "a", "b" as updated.
    auto same = std::ranges::find(library, server.id, &Server::id);
    if (same != library.end()) {
      // The id is noted before the move, which leaves the strings of `server` unspecified.
      merge.updated.push_back(server.id);
      *same = std::move(server);
    } else {
      library.push_back(std::move(server));
      ++merge.added;
    }
  }
  return merge;
}

}  // namespace quarn::store
