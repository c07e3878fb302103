#include "core/secrets/secret_service_store.hpp"

#include <libsecret/secret.h>

namespace quarn::secrets {
namespace {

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

// A failure to reach the service (no session bus, no Secret Service on it, a locked or
// unreachable keyring) reads differently from an error the service itself reported.
std::string describe(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                               error->domain == G_SPAWN_ERROR);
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
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

std::expected<void, std::string> SecretServiceStore::write(const std::string& account,
                                                           const std::string& value) {
  GError* error = nullptr;
  const std::string label = "Quarn " + account;
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "account", account.c_str(), nullptr);
  if (!ok || error) return std::unexpected(describe(error));
  return {};
}

std::expected<void, std::string> SecretServiceStore::erase(const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
  if (error) return std::unexpected(describe(error));
  return {};
}

}  // namespace quarn::secrets
