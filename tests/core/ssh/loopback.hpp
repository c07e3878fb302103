#pragma once
// Servers and sign-ins of the loopback test sshds, for the SSH layer's integration tests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/runtime/runtime.hpp"
#include "core/secrets/server_secrets.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::ssh::test {

using quarn::test::require_env;

// Every test process gets a data directory of its own (the app's known_hosts lives there), so
// that test runs never touch the user's and parallel test processes never share a trust file. The
// folder goes when the process ends; a forked child that exits leaves its parent's folder alone.
class ProcessDataDir {
 public:
  ProcessDataDir() {
    if (std::getenv("QUARN_DATA_DIR")) return;
    std::string dir = (std::filesystem::temp_directory_path() / "quarn-ssh-data-XXXXXX").string();
    if (!mkdtemp(dir.data())) return;
    setenv("QUARN_DATA_DIR", dir.c_str(), 1);
    path_ = std::move(dir);
  }
  ~ProcessDataDir() {
    if (path_.empty() || getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProcessDataDir(const ProcessDataDir&) = delete;
  ProcessDataDir& operator=(const ProcessDataDir&) = delete;

 private:
  std::string path_;
  pid_t owner_ = getpid();
};
inline const ProcessDataDir kOwnDataDir;

inline uint16_t port_of(const std::string& name) {
  return static_cast<uint16_t>(std::stoi(require_env(name)));
}

inline store::Server key_server(const std::string& user_var,
                                const std::string& port_var = "QUARN_TEST_SSH_PORT") {
  store::Server s;
  s.id = "srv-" + user_var + "-" + port_var;
  s.host = require_env("QUARN_TEST_SSH_HOST");
  s.port = port_of(port_var);
  s.username = require_env(user_var);
  s.auth_method = store::AuthMethod::PrivateKey;
  s.key_path = require_env("QUARN_TEST_KEY");
  return s;
}

inline store::Server password_server(const std::string& user_var) {
  auto s = key_server(user_var);
  s.auth_method = store::AuthMethod::Password;
  s.key_path.reset();
  return s;
}

inline secrets::ServerSecrets password_secrets() {
  return {require_env("QUARN_TEST_PASSWORD"), std::nullopt, std::nullopt};
}

inline std::shared_ptr<Session> connect_or_fail(const store::Server& server,
                                                const secrets::ServerSecrets& secrets = {}) {
  auto r =
      runtime::block_on(ssh_connect_and_authenticate(server, secrets, std::chrono::seconds(10)));
  if (!r) throw std::runtime_error("connect failed: " + r.error().message);
  return *r;
}

}  // namespace quarn::ssh::test
