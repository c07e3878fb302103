#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet, ...) through libsecret: schema
// "com.quarn.app" with the attribute "account". When no Secret Service answers, writes fail
// with "Couldn't access platform storage: ..."; there is no fallback to a file.
#include "core/secrets/credential_store.hpp"

namespace quarn::secrets {

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& account) override;
  std::expected<void, std::string> write(const std::string& account,
                                         const std::string& value) override;
  std::expected<void, std::string> erase(const std::string& account) override;
};

}  // namespace quarn::secrets
