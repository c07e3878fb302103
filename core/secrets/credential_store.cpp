#include "core/secrets/credential_store.hpp"

#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::secrets {
namespace {

// The limits of the platform store the entries were first designed for, kept so that every
// saved secret can travel between installations.
constexpr size_t kMaxSecretUtf16Bytes = 2560;
constexpr size_t kMaxAccountChars = 513;

size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (char32_t c : text::code_points(text)) units += c > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

std::string_view secret_kind_text(SecretKind kind) {
  switch (kind) {
    case SecretKind::password:
      return "password";
    case SecretKind::passphrase:
      return "passphrase";
    case SecretKind::sudo:
      return "sudo";
    case SecretKind::database:
      break;
  }
  return "database";
}

std::string secret_account(std::string_view owner, SecretKind kind) {
  return std::string(owner) + ":" + std::string(secret_kind_text(kind));
}

std::optional<std::string> secret_get(CredentialStore& store, const std::string& account) {
  auto value = store.read(account);
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return **value;
}

std::expected<void, std::string> secret_set(CredentialStore& store, const std::string& account,
                                            const std::optional<std::string>& value) {
  if (utf16_units(account) > kMaxAccountChars)
    return std::unexpected(text::fill("Value of '{}' is longer than the platform limit of {} chars",
                                     "user", kMaxAccountChars));
  if (!value || value->empty()) return store.erase(account);
  if (utf16_units(*value) * 2 > kMaxSecretUtf16Bytes)
    return std::unexpected(text::fill("Value of '{}' is longer than the platform limit of {} chars",
                                     "password encoded as UTF-16", kMaxSecretUtf16Bytes));
  return store.write(account, *value);
}

std::optional<std::string> secret_get_kind(CredentialStore& store, SecretKind kind,
                                           std::string_view owner) {
  return secret_get(store, secret_account(owner, kind));
}

std::expected<void, std::string> secret_set_kind(CredentialStore& store, SecretKind kind,
                                                 std::string_view owner,
                                                 const std::optional<std::string>& value) {
  return secret_set(store, secret_account(owner, kind), value);
}

ServerSecrets load_server_secrets(CredentialStore& store, std::string_view server_id) {
  return {secret_get_kind(store, SecretKind::password, server_id),
          secret_get_kind(store, SecretKind::passphrase, server_id),
          secret_get_kind(store, SecretKind::sudo, server_id)};
}

}  // namespace quarn::secrets
