#pragma once
// A credential store in memory, for tests and headless runs.
#include <map>
#include <mutex>

#include "core/secrets/credential_store.hpp"

namespace quarn::secrets {

class MemoryStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& account) override;
  std::expected<void, std::string> write(const std::string& account,
                                         const std::string& value) override;
  std::expected<void, std::string> erase(const std::string& account) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace quarn::secrets
