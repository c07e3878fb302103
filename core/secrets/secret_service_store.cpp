#include "core/secrets/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string_view>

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
  if (error->domain == G_SPAWN_ERROR) return true;
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
           error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
           error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
  if (error->domain != G_IO_ERROR) return false;
  // With no session bus address GIO tries to start a bus for the X display, and without one
  // fails with a plain error ("Cannot autolaunch D-Bus without X11 $DISPLAY").
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (error->code == G_IO_ERROR_FAILED && (!address || !*address)) return true;
  return error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_PERMISSION_DENIED ||
         error->code == G_IO_ERROR_CONNECTION_REFUSED;
}

// The keyring refused because it is locked (a save into a locked collection).
bool is_locked(const GError* error) {
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool locked = remote && std::string_view(remote) == "org.freedesktop.Secret.Error.IsLocked";
  g_free(remote);
  return locked;
}

// Whether the account has an entry that stays locked: a lookup answers nothing for it when the
// unlock prompt could not open or was dismissed, just as for an account with no entry.
bool locked_entry(const std::string& account) {
  GHashTable* attributes = secret_attributes_build(schema(), "account", account.c_str(), nullptr);
  if (!attributes) return false;
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  bool locked = false;
  for (GList* item = items; item; item = item->next)
    locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

// A failure to reach the service (no session bus, no Secret Service on it, a locked or
// unreachable keyring) reads differently from an error the service itself reported.
std::string describe(GError* error) {
  if (error && is_locked(error)) {
    g_error_free(error);
    return std::string(keyring_locked_text);
  }
  std::string text = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                               error->domain == G_SPAWN_ERROR);
  if (error && no_secret_service(error))
    text = "no Secret Service is running for this session (" + text +
           "). Install gnome-keyring, or another Secret Service provider such as KeePassXC with "
           "its Secret Service integration turned on, and sign in to the desktop again.";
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
  if (!value) {
    if (locked_entry(account)) return std::unexpected(std::string(keyring_locked_text));
    return std::nullopt;
  }
  std::string out(value);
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
