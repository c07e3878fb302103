#pragma once
// The isolated test host for the benchmarks (scripts/run-bench boots one and exports its
// QUARN_TESTHOST_* values): its root login as a saved server, a root shell for the set-up
// scripts, and the application with that server as its only one.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/lines.hpp"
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

// Trusts the host keys that the test host got for this run in the application's trust file (the
// one of the benchmark's data folder), in place of any keys that file holds for the same address:
// the slot is booted anew with new keys for every run, at the same address.
inline bool trust_testhost_keys() {
  auto slot = store::read_file(env("QUARN_TESTHOST_KNOWN_HOSTS"));
  if (!slot) return false;
  std::set<std::string> hosts;
  std::string lines;
  for (const auto& line : text::split_lines(*slot)) {
    if (line.empty()) continue;
    hosts.insert(std::string(line.substr(0, line.find(' '))));
    lines.append(line).push_back('\n');
  }
  std::lock_guard lock(ssh::known_hosts_lock());
  const auto file = ssh::known_hosts_file();
  std::string kept;
  if (auto trusted = store::read_file(file))
    for (const auto& line : text::split_lines(*trusted))
      if (!line.empty() && !hosts.contains(std::string(line.substr(0, line.find(' ')))))
        kept.append(line).push_back('\n');
  return store::write_file_atomic(file, kept + lines).has_value();
}

// The application with a folder of its own for its stores, trusting the host keys that the test
// host got for this run, and a session pool of its own. The pooled session is closed before the
// harness goes, on every way out: one left open when a load failed brought the whole program down
// at exit. The folder is removed after the harness.
class TesthostApp {
 public:
  // None when no temporary folder could be made or the test host's keys could not be trusted.
  static std::unique_ptr<TesthostApp> open(const std::string& name) {
    const auto folder = temp_folder("quarn-" + name + "-bench");
    if (folder.empty()) return nullptr;
    if (!trust_testhost_keys()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      return nullptr;
    }
    return std::unique_ptr<TesthostApp>(new TesthostApp(folder));
  }
  ~TesthostApp() {
    runtime::block_on(ssh::session_manager_close_all(*harness.services.app_state->sessions));
  }
  TesthostApp(const TesthostApp&) = delete;
  TesthostApp& operator=(const TesthostApp&) = delete;

 private:
  struct Folder {
    std::string path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  Folder folder_;

 public:
  test::Harness harness;

 private:
  explicit TesthostApp(const std::string& folder) : folder_{folder}, harness(folder, {}, {testhost_root()}) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 30);
  }
};

}  // namespace quarn::bench
