#pragma once
// The loopback test sshd's key login, as `tools/testservers/env` exports it, for the benchmarks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/store/server.hpp"

namespace quarn::bench {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline store::Server loopback_key_server(std::string id) {
  store::Server s;
  s.id = std::move(id);
  s.host = env("QUARN_TEST_SSH_HOST");
  s.port = static_cast<uint16_t>(std::stoi(env("QUARN_TEST_SSH_PORT")));
  s.username = env("QUARN_TEST_KEY_USER");
  s.auth_method = store::AuthMethod::PrivateKey;
  s.key_path = env("QUARN_TEST_KEY");
  return s;
}

}  // namespace quarn::bench
