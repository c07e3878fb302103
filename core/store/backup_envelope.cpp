/*
 * Turns the text of a backup file into Envelope and Payload records and back, and checks a
 * payload's contents before they are used. Reading runs from text through json::read_document to a
 * decode overload; writing builds the JSON document key by key and leaves out absent optionals.
 * Decoding settles only the shape of the data. The ids and host names in it are judged later by
 * sanitize_backup_payload, which has to run before an id serves as a file name.
 */
#include "core/store/backup_envelope.hpp"

#include <sodium.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/host_user.hpp"

namespace quarn::store {

namespace {

// Order counts here: as_object pairs an array's values with these names by position, so moving a
// key would change what an array-form record means.
constexpr std::array<std::string_view, 8> envelope_keys = {
    "format", "version", "exportedAt", "encrypted", "iterations", "salt", "sealed", "payload"};
constexpr std::array<std::string_view, 5> payload_keys = {"servers", "settings", "dbConnections",
                                                          "secrets", "keyFiles"};

// A record given as an array of its values, turned into the object of its keys.
std::expected<json::Document, std::string> as_object(const json::Document& value,
                                                     std::span<const std::string_view> keys,
                                                     std::string_view type_name) {
  // Anything but an array passes through as it is, even a number or a string, and is left to the
  // record reader.
  if (!value.is_array()) return value;
  // The array form has no way to skip a field, so optional ones need their place too: a payload of
  // four values fails with "invalid length 4, expected struct Payload with 5 elements".
  if (value.size() != keys.size()) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                           std::string(type_name) + " with " + std::to_string(keys.size()) +
                           " elements");
  }
  json::Document object = json::Document::object();
  for (std::size_t i = 0; i < keys.size(); ++i) object[std::string(keys[i])] = value[i];
  return object;
}

// A type of its own, so that the 32-bit fields are read by the overload below with its range
// check.
struct U32 {
  std::uint32_t value = 0;
};

std::expected<void, std::string> decode(const json::Document& value, U32& out) {
  std::uint64_t wide = 0;
  if (auto done = json::decode(value, wide); !done) return done;
  // Tested before the cast, which would wrap: 4294967297 would turn into version 1 and pass for a
  // supported file.
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(json::invalid_value(value, "u32"));
  }
  out.value = static_cast<std::uint32_t>(wide);
  return {};
}

json::Document text_map_to_json(const TextMap& map) {
  json::Document object = json::Document::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// An id becomes the name of a key file, so a slash is refused, and ".." needs its own test because
// dots are allowed. Leaving out the colon also matters: it lets the first colon of a credential
// account mark the end of the id.
bool plain_file_name(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

std::expected<void, std::string> decode(const json::Document& value, Payload& out) {
  auto object = as_object(value, payload_keys, "struct Payload");
  if (!object) return std::unexpected(object.error());
  // Filled as a local and moved out at the end, so a failed read leaves the caller's record
  // untouched.
  Payload payload;
  json::RecordReader reader("struct Payload");
  reader.required("servers", payload.servers)
      .required("settings", payload.settings)
      .field("dbConnections", payload.db_connections)
      .field("secrets", payload.secrets)
      .field("keyFiles", payload.key_files);
  if (auto done = reader.read(*object, nullptr); !done) return done;
  out = std::move(payload);
  return {};
}

std::expected<void, std::string> decode(const json::Document& value, Envelope& out) {
  auto object = as_object(value, envelope_keys, "struct Envelope");
  if (!object) return std::unexpected(object.error());
  Envelope envelope;
  U32 version;
  std::optional<U32> iterations;
  json::RecordReader reader("struct Envelope");
  reader.required("format", envelope.format)
      .required("version", version)
      .required("exportedAt", envelope.exported_at)
      .required("encrypted", envelope.encrypted)
      .field("iterations", iterations)
      .field("salt", envelope.salt)
      .field("sealed", envelope.sealed)
      .field("payload", envelope.payload);
  if (auto done = reader.read(*object, nullptr); !done) return done;
  envelope.version = version.value;
  // A missing count stays absent here; open_backup_document then falls back to backup_iterations.
  if (iterations) envelope.iterations = iterations->value;
  out = std::move(envelope);
  return {};
}

std::expected<Envelope, std::string> envelope_from_text(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::unexpected(document.error());
  Envelope envelope;
  if (auto done = decode(*document, envelope); !done) return std::unexpected(done.error());
  return envelope;
}

std::expected<Payload, std::string> backup_payload_from_slice(std::string_view bytes) {
  auto document = json::read_document(bytes);
  if (!document) return std::unexpected(document.error());
  Payload payload;
  if (auto done = decode(*document, payload); !done) return std::unexpected(done.error());
  return payload;
}

json::Document payload_to_json(const Payload& payload) {
  json::Document object = json::Document::object();
  json::Document servers = json::Document::array();
  for (const auto& server : payload.servers) servers.push_back(server_to_json(server));
  object["servers"] = std::move(servers);
  object["settings"] = app_settings_to_json(payload.settings);
  // The connections go in as one JSON string holding the file's text, not as nested JSON. The
  // skipped lists are results of the check and are not written.
  if (payload.db_connections) object["dbConnections"] = *payload.db_connections;
  if (payload.secrets) object["secrets"] = text_map_to_json(*payload.secrets);
  if (payload.key_files) object["keyFiles"] = text_map_to_json(*payload.key_files);
  return object;
}

std::string envelope_to_text(const Envelope& envelope) {
  json::Document object = json::Document::object();
  object["format"] = envelope.format;
  object["version"] = envelope.version;
  object["exportedAt"] = envelope.exported_at;
  object["encrypted"] = envelope.encrypted;
  // For an export, either these three are set or the payload is, depending on whether a password
  // was given.
  if (envelope.iterations) object["iterations"] = *envelope.iterations;
  if (envelope.salt) object["salt"] = *envelope.salt;
  if (envelope.sealed) object["sealed"] = *envelope.sealed;
  if (envelope.payload) object["payload"] = payload_to_json(*envelope.payload);
  return json::write(object, json::Layout::Pretty);
}

std::string encode_base64_text(std::string_view bytes) {
  // The length libsodium reports counts a terminating NUL: 12 bytes need 16 characters, so 17 are
  // reserved and the last is dropped below.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::optional<std::string> decode_base64_text(std::string_view text) {
  // Room for the largest result: four characters yield at most three bytes, and the extra three
  // cover a length that is no multiple of four.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium reports where it stopped instead of failing on leftover
  // text, so the comparison with the end of the input is what refuses trailing characters. The
  // null ignore list means that no character is skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::expected<Payload, std::string> sanitize_backup_payload(Payload payload) {
  std::set<std::string, std::less<>> ids;
  // One unusable server refuses the whole backup, while stray secrets and key files are merely
  // dropped further down. Servers sharing an id are both kept.
  for (const auto& server : payload.servers) {
    const bool jump_ok = !server.jump_host || server.jump_host->empty() ||
                         text::is_valid_host_or_user(*server.jump_host);
    if (!plain_file_name(server.id) || !text::is_valid_host_or_user(server.host) ||
        !text::is_valid_host_or_user(server.username) || !jump_ok) {
      return std::unexpected("The backup holds a server that cannot be used: " + server.id);
    }
    ids.insert(server.id);
  }
  if (payload.secrets) {
    std::erase_if(*payload.secrets, [&](const auto& entry) {
      const std::string_view account = entry.first;
      // For "web1:sudo" the owner is "web1" and the kind "sudo".
      const auto colon = account.find(':');
      if (colon == std::string_view::npos || !ids.contains(account.substr(0, colon))) {
        payload.skipped_unowned.push_back(entry.first);
        return true;
      }
      // Both an unknown kind and a known one that servers do not keep end up in skipped_kinds.
      auto kind = secrets::secret_kind_from_text(account.substr(colon + 1));
      if (kind && std::ranges::find(secrets::server_secret_kinds, *kind) !=
                      secrets::server_secret_kinds.end())
        return false;
      payload.skipped_kinds.push_back(entry.first);
      return true;
    });
  }
  if (payload.key_files) {
    // Unlike secrets, key files without a server leave no trace in the skipped lists.
    std::erase_if(*payload.key_files,
                  [&](const auto& entry) { return !ids.contains(entry.first); });
  }
  return payload;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  // Measuring the UTF-16 length validates every sequence; a too-long file fails here too.
  if (text->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  u_strFromUTF8(nullptr, 0, &length, text->data(), static_cast<std::int32_t>(text->size()),
                &status);
  // With no destination buffer ICU only measures, so the overflow status is the normal outcome for
  // valid text; other failures, such as a broken sequence, refuse the file. An empty file is
  // accepted.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  return std::move(*text);
}

}  // namespace quarn::store
