#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quarn::docker {

// Each server's verdict whether its Docker commands run through sudo; locked for one lookup,
// store or removal, never across a remote run.
class EngineCache {
 public:
  std::optional<bool> find(const std::string& server_id) const;
  void store(const std::string& server_id, bool use_sudo);
  void forget(const std::string& server_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> use_sudo_;
};

}  // namespace quarn::docker
