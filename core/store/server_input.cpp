/*
 * Reads the secrets typed into the server form and checks a server record, reporting the first
 * rule that it breaks.
 */
#include "core/store/server_input.hpp"

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/text/host_user.hpp"
#include "core/text/utf8.hpp"

namespace quarn::store {

std::expected<void, std::string> decode(const json::Document& value, SecretsInput& out) {
  SecretsInput secrets;
  json::RecordReader reader("struct SecretsInput");
  reader.field("password", secrets.password)
      .field("passphrase", secrets.passphrase)
      .field("sudo", secrets.sudo);
  // The null pointer gives the reader no extra object to fill: unlike a server, the secrets have
  // no place for further keys.
  if (auto done = reader.read(value, nullptr); !done) return done;
  out = std::move(secrets);
  return {};
}

std::expected<SecretsInput, std::string> secrets_input_from_document(const json::Document& value) {
  SecretsInput secrets;
  if (auto done = decode(value, secrets); !done) {
    return std::unexpected(done.error());
  }
  return secrets;
}

std::expected<void, std::string> validate_server(const Server& server) {
  if (text::trim_unicode(server.name).empty()) {
    return std::unexpected("Give the server a name.");
  }
  if (!text::is_valid_host_or_user(server.host)) {
    return std::unexpected("Enter a host name or IP address without spaces.");
  }
  // Host and user name are checked as given, without trimming; only the name and jump host are
  // trimmed first.
  if (!text::is_valid_host_or_user(server.username)) {
    return std::unexpected("Enter a user name without spaces.");
  }
  if (server.jump_host) {
    const auto jump_host = text::trim_unicode(*server.jump_host);
    // A jump host of spaces alone trims to nothing and passes as if none were given.
    if (!jump_host.empty() && !text::is_valid_host_or_user(jump_host)) {
      return std::unexpected("The jump host must look like user@host:port.");
    }
  }
  // The port is a 16-bit unsigned number, so 65535 is already its ceiling and only 0 is left to
  // refuse.
  if (server.port == 0) return std::unexpected("Enter a port between 1 and 65535.");
  return {};
}

}  // namespace quarn::store
