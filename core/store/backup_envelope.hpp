#pragma once
// The app backup file: an envelope (pretty JSON) around the payload, which a password seals.
// Envelope keys: format, version, exportedAt, encrypted, iterations, salt, sealed, payload.
// Payload keys: servers, settings, dbConnections, secrets, keyFiles.
// Either record may also be written as an array of its values in that key order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/store/server.hpp"
#include "core/store/settings.hpp"

namespace quarn::store {

inline constexpr std::string_view backup_format = "quarn-backup";
inline constexpr std::uint32_t backup_version = 1;
inline constexpr std::uint32_t backup_iterations = 310000;

// Sorted by the byte order of the names, as they are written.
using TextMap = std::map<std::string, std::string>;

struct Payload {
  std::vector<Server> servers;
  AppSettings settings;
  // The whole text of "db-connections.json".
  std::optional<std::string> db_connections;
  // Credential account ("<server id>:<kind>") to secret.
  std::optional<TextMap> secrets;
  // Server id to the text of its private key file.
  std::optional<TextMap> key_files;
  // Accounts of `secrets` that the check left out, not part of the file: those under no server
  // of the file, and those under a server of it in a kind that a server does not keep.
  std::vector<std::string> skipped_unowned;
  std::vector<std::string> skipped_kinds;
};

struct Envelope {
  std::string format;
  std::uint32_t version = 0;
  std::string exported_at;
  bool encrypted = false;
  std::optional<std::uint32_t> iterations;
  std::optional<std::string> salt;
  std::optional<std::string> sealed;
  std::optional<Payload> payload;
};

std::expected<void, std::string> decode(const json::Document& value, Payload& out);
std::expected<void, std::string> decode(const json::Document& value, Envelope& out);

std::expected<Envelope, std::string> envelope_from_text(std::string_view text);
// The whole bytes must be one Payload, with only white space after it.
std::expected<Payload, std::string> backup_payload_from_slice(std::string_view bytes);

json::Document payload_to_json(const Payload& payload);
std::string envelope_to_text(const Envelope& envelope);

// Standard base64 with "=" padding; decoding refuses white space, missing padding and set unused
// bits, so that one text has one meaning.
std::string encode_base64_text(std::string_view bytes);
std::optional<std::string> decode_base64_text(std::string_view text);

// The payload without the secrets and key files that belong to none of its servers (a secret is
// kept only under a server's id and in a server's own kinds: password, passphrase, sudo; the
// others are named in `skipped_unowned` and `skipped_kinds`), or an error when a server has an id that is not a
// plain file name (1-128 of A-Z a-z 0-9 . _ -, not "." or "..") or a host, user or jump host that
// a program could misread.
std::expected<Payload, std::string> sanitize_backup_payload(Payload payload);

// A file's whole text when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace quarn::store
