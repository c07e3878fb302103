/*
 * Turns an owner and a kind into an account name and guards what passes between callers and a
 * CredentialStore. Reads go through secret_read and saves through secret_set, with the kind-based
 * calls only building the account first. Failures come back as sentences, except through
 * secret_get, which drops them. No state is kept here; the caller owns the store.
 */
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
  // A code point above U+FFFF takes a surrogate pair, so "a" followed by an emoji counts 3 units.
  for (char32_t c : text::code_points(text)) units += c > 0xFFFF ? 2 : 1;
  return units;
}

// The keyring keeps texts as C strings: a U+0000 would cut a value short, or cut an account down
// to another owner's.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// These texts end the names of saved accounts: changing one would leave the entries saved under it
// unfound.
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

std::optional<SecretKind> secret_kind_from_text(std::string_view text) {
  // A new kind must be added here as well as to the switch above, or its text is not recognised.
  // The match is exact, so "Sudo" gives nothing.
  for (auto kind : {SecretKind::password, SecretKind::passphrase, SecretKind::sudo,
                    SecretKind::database}) {
    if (secret_kind_text(kind) == text) return kind;
  }
  return std::nullopt;
}

bool is_reserved_owner(std::string_view id) { return id == assistant_key_owner; }

std::string secret_account(std::string_view owner, SecretKind kind) {
  // No kind's text holds a colon, so the last colon separates the two even when the owner has one:
  // "a:b" with sudo gives "a:b:sudo".
  return std::string(owner) + ":" + std::string(secret_kind_text(kind));
}

std::expected<std::optional<std::string>, std::string> secret_read(CredentialStore& store,
                                                                   const std::string& account) {
  // secret_set refuses such an account, so the answer is "nothing saved" rather than an error.
  if (holds_nul(account)) return std::nullopt;
  auto value = store.read(account);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> secret_get(CredentialStore& store, const std::string& account) {
  // Only an error is replaced here; a successful read passes on its own optional, empty or not.
  return secret_read(store, account).value_or(std::nullopt);
}

std::expected<void, std::string> secret_set(CredentialStore& store, const std::string& account,
                                            const std::optional<std::string>& value) {
  if (utf16_units(account) > kMaxAccountChars)
    return std::unexpected(text::fill("Value of '{}' is longer than the platform limit of {} chars",
                                     "user", kMaxAccountChars));
  if (holds_nul(account)) {
    return std::unexpected(std::string("An id holding the character U+0000 cannot name a saved secret."));
  }
  // Deletion comes after the account checks, so an account that cannot be saved cannot be erased
  // either.
  if (!value || value->empty()) return store.erase(account);
  if (holds_nul(*value)) {
    return std::unexpected(
        std::string("A secret cannot hold the character U+0000; remove it and save again."));
  }
  // Two bytes a unit: 1280 units make 2560 bytes and pass, 1281 are refused.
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
  if (is_reserved_owner(server_id)) return {};
  ServerSecrets secrets;
  auto read = [&](SecretKind kind) -> std::optional<std::string> {
    auto value = secret_read(store, secret_account(server_id, kind));
    if (value) return *value;
    // The first failure's sentence is kept, and the remaining kinds are still read.
    if (!secrets.unreadable) secrets.unreadable = value.error();
    return std::nullopt;
  };
  secrets.password = read(SecretKind::password);
  secrets.passphrase = read(SecretKind::passphrase);
  secrets.sudo = read(SecretKind::sudo);
  return secrets;
}

}  // namespace quarn::secrets
