#pragma once
#include <optional>
#include <string>

namespace quarn::secrets {

// The three saved secrets of a server; absent when nothing (or nothing readable) is saved.
struct ServerSecrets {
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  std::optional<std::string> sudo;
  // Why a saved secret could not be read (a locked keyring), when one could not: a sign-in that
  // misses it says this rather than that nothing is saved.
  std::optional<std::string> unreadable;
};

}  // namespace quarn::secrets
