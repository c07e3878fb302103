#pragma once
#include <optional>
#include <string>

namespace quarn::secrets {

// The three saved secrets of a server; absent when nothing (or nothing readable) is saved.
struct ServerSecrets {
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  std::optional<std::string> sudo;
};

}  // namespace quarn::secrets
