#pragma once
// The isolated test host for the benchmarks (scripts/run-bench boots one and exports its
// QUARN_TESTHOST_* values): its root login as a saved server, a root shell for the set-up
// scripts, and the application with that server as its only one.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"

namespace quarn::bench {

inline bool testhost_booted() {
  return !env("QUARN_TESTHOST_SSH_HOST").empty();
}

// The test host's root login, saved as the server "testhost".
inline store::Server testhost_root() {
  store::Server s;
  s.id = "testhost";
  s.name = "testhost";
  s.host = env("QUARN_TESTHOST_SSH_HOST");
  s.port = static_cast<uint16_t>(std::stoi(env("QUARN_TESTHOST_SSH_PORT")));
  s.username = "root";
  s.auth_method = store::AuthMethod::PrivateKey;
  s.key_path = env("QUARN_TESTHOST_KEY");
  return s;
}

// Runs a set-up script as root on the test host through the system's ssh, for at most ten
// minutes; true when it exits 0.
inline bool testhost_root_script(const std::string& script) {
  const std::string command =
      "ssh -q -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile='" +
      env("QUARN_TESTHOST_KNOWN_HOSTS") + "' -i '" + env("QUARN_TESTHOST_KEY") + "' root@" +
      env("QUARN_TESTHOST_SSH_HOST") + " sh -s";
  return run_command(command, std::chrono::minutes(10), script).status == 0;
}

// The application with a data folder of its own, knowing the host key that the test host got for
// this run, and a session pool of its own. The pooled session is closed before the harness goes,
// on every way out: one left open when a load failed brought the whole program down at exit.
class TesthostApp {
 public:
  // None when no temporary folder could be made.
  static std::unique_ptr<TesthostApp> open(const std::string& name) {
    std::string folder = "/tmp/quarn-" + name + "-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return nullptr;
    setenv("QUARN_DATA_DIR", folder.c_str(), 1);
    std::filesystem::copy_file(env("QUARN_TESTHOST_KNOWN_HOSTS"),
                               std::filesystem::path(folder) / "known_hosts");
    return std::unique_ptr<TesthostApp>(new TesthostApp(folder));
  }
  ~TesthostApp() {
    runtime::block_on(ssh::session_manager_close_all(*harness.services.app_state->sessions));
  }
  TesthostApp(const TesthostApp&) = delete;
  TesthostApp& operator=(const TesthostApp&) = delete;

  test::Harness harness;

 private:
  explicit TesthostApp(const std::string& folder) : harness(folder, {}, {testhost_root()}) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 30);
  }
};

}  // namespace quarn::bench
