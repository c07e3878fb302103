/*
 * Keeps each secret in the desktop's Secret Service through libsecret, as an entry found by its
 * "account" attribute. Each operation starts with an empty GError and, when the call sets it,
 * returns the sentence that describe makes of it. The calls are synchronous: the calling thread
 * waits until the service answers.
 */
#include "core/secrets/secret_service_store.hpp"

#include <libsecret/secret.h>

namespace quarn::secrets {
namespace {

// The schema's name takes part in the match along with the attribute, so changing either would
// hide the entries already saved. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.quarn.app",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// No session bus to reach, or no Secret Service on it: nothing the user can retry, so the sentence
// says what is missing.
bool no_secret_service(const GError* error) {
  // A spawn error counts whatever its code; the D-Bus and I/O domains also carry other failures,
  // so there only the listed codes count.
  if (error->domain == G_SPAWN_ERROR) return true;
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
           error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
           error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_PERMISSION_DENIED ||
          error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

// A failure to reach the service (no session bus, no Secret Service on it, a locked or
// unreachable keyring) reads differently from an error the service itself reported.
std::string describe(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  // This is wider than no_secret_service: a D-Bus timeout gets the "Couldn't access" opening but
  // not the advice to install a provider.
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                               error->domain == G_SPAWN_ERROR);
  if (error && no_secret_service(error))
    text = "no Secret Service is running for this session (" + text +
           "). Install gnome-keyring, or another Secret Service provider such as KeePassXC with "
           "its Secret Service integration turned on, and sign in to the desktop again.";
  // The error is used up here, so callers must not touch it afterwards; its message was copied
  // into `text` above.
  if (error) g_error_free(error);
  return (unreachable ? "Couldn't access platform storage: " : "Platform failure: ") + text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretServiceStore::read(
    const std::string& account) {
  GError* error = nullptr;
  gchar* value =
      secret_password_lookup_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
  if (error) return std::unexpected(describe(error));
  // Null without an error means that no entry matched, which is why the error is tested first.
  if (!value) return std::nullopt;
  std::string out(value);
  // The buffer belongs to libsecret's allocator and must go back through this call, after the copy
  // is made.
  secret_password_free(value);
  return out;
}

std::expected<void, std::string> SecretServiceStore::write(const std::string& account,
                                                           const std::string& value) {
  GError* error = nullptr;
  // The label is only what a keyring manager shows; lookups go by the attribute.
  const std::string label = "Quarn " + account;
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "account", account.c_str(), nullptr);
  if (!ok || error) return std::unexpected(describe(error));
  return {};
}

std::expected<void, std::string> SecretServiceStore::erase(const std::string& account) {
  GError* error = nullptr;
  // The returned flag is not needed: false without an error means that nothing matched, which
  // counts as success.
  secret_password_clear_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
  if (error) return std::unexpected(describe(error));
  return {};
}

}  // namespace quarn::secrets
