// The SSH layer against OpenSSH on the loopback test sshd (scripts/run-bench starts it and
// exports its QUARN_TEST_* addresses):
//   exec round trip of `true` on a pooled session   vs  `ssh -S` on a ControlMaster connection
//                                                    and libssh's own blocking exec on a session
//                                                    already signed in (the floor of any client),
//                                                    of `true` and of `sh -c true` (the floor of a
//                                                    command that sh runs)
//   100 concurrent `sleep 0.2` on one session        (wall time; six run at a time per session)
//   connect and sign in                               vs  a plain `ssh ... true`
#include <benchmark/benchmark.h>
#include <libssh/libssh.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/session_manager.hpp"

namespace {

using namespace quarn;
using namespace std::chrono_literals;

store::Server bench_server() {
  return bench::loopback_key_server("bench");
}

ssh::SessionManager& pool() {
  static ssh::SessionManager manager(std::make_shared<secrets::MemoryStore>(), 10);
  return manager;
}

std::string ssh_base() {
  return "ssh -q -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
         "-o UserKnownHostsFile=/dev/null -i " +
         bench::env("QUARN_TEST_KEY") + " -p " + bench::env("QUARN_TEST_SSH_PORT") + " " +
         bench::env("QUARN_TEST_KEY_USER") + "@" + bench::env("QUARN_TEST_SSH_HOST");
}

// One libssh session of its own, connected and signed in once: each exec on it is libssh's
// blocking calls on the calling thread, no hand-over anywhere, so what is left is the wire and
// the server's own start of the command.
struct PlainLibsshSession {
  ssh_session session = nullptr;
  std::string error;

  PlainLibsshSession() {
    session = ssh_new();
    const std::string host = bench::env("QUARN_TEST_SSH_HOST");
    const std::string user = bench::env("QUARN_TEST_KEY_USER");
    unsigned int port = static_cast<unsigned int>(std::stoi(bench::env("QUARN_TEST_SSH_PORT")));
    int no = 0;
    // The client's own socket has Nagle's delay off too.
    int nodelay = 1;
    ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay);
    ssh_key key = nullptr;
    // The loopback server of this machine: its host key is not checked here.
    if (ssh_connect(session) != SSH_OK) {
      error = std::string("libssh connect: ") + ssh_get_error(session);
    } else if (ssh_pki_import_privkey_file(bench::env("QUARN_TEST_KEY").c_str(), nullptr, nullptr,
                                           nullptr, &key) != SSH_OK) {
      error = "libssh: the test key could not be read";
    } else if (ssh_userauth_publickey(session, nullptr, key) != SSH_AUTH_SUCCESS) {
      error = std::string("libssh sign-in: ") + ssh_get_error(session);
    }
    ssh_key_free(key);
  }
  ~PlainLibsshSession() {
    if (ssh_is_connected(session)) ssh_disconnect(session);
    ssh_free(session);
  }

  // Open, exec, read to the end, exit status, close: the exit status, or the failure.
  std::expected<int, std::string> exec(const char* command) {
    ssh_channel channel = ssh_channel_new(session);
    if (!channel) return std::unexpected(ssh_get_error(session));
    std::expected<int, std::string> result = std::unexpected(std::string());
    if (ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_exec(channel, command) != SSH_OK) {
      result = std::unexpected(ssh_get_error(session));
    } else {
      char buffer[4096];
      int n = 0;
      while ((n = ssh_channel_read(channel, buffer, sizeof buffer, 0)) > 0) {
      }
      if (n < 0)
        result = std::unexpected(ssh_get_error(session));
      else
        result = ssh_channel_get_exit_status(channel);
      ssh_channel_close(channel);
    }
    ssh_channel_free(channel);
    return result;
  }
};

// Made on first use and ended by main, before libssh's libraries are torn down at exit.
std::unique_ptr<PlainLibsshSession>& plain_libssh_holder() {
  static std::unique_ptr<PlainLibsshSession> held;
  return held;
}

PlainLibsshSession& plain_libssh() {
  auto& held = plain_libssh_holder();
  if (!held) held = std::make_unique<PlainLibsshSession>();
  return *held;
}

// Exec round trips of `command` on the plain libssh session until the state is done.
void plain_libssh_execs(benchmark::State& state, const char* command) {
  auto& plain = plain_libssh();
  if (!plain.error.empty()) return state.SkipWithError(plain.error.c_str());
  for (auto _ : state) {
    auto code = plain.exec(command);
    if (!code) return state.SkipWithError(code.error().c_str());
    if (*code != 0) return state.SkipWithError("the command did not exit 0 on the libssh session");
  }
}

void BM_LibsshExecTrueOnOpenSession(benchmark::State& state) { plain_libssh_execs(state, "true"); }

// The same on a command that sh runs, as every command of the program is: what the server's own
// start of sh costs (a builtin `true` of the login shell needs none) is the floor of such a run.
void BM_LibsshExecShTrueOnOpenSession(benchmark::State& state) { plain_libssh_execs(state, "sh -c true"); }

void BM_PooledExecTrue(benchmark::State& state) {
  auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool(), bench_server()));
  if (!session) return state.SkipWithError(session.error().message.c_str());
  for (auto _ : state) {
    auto out =
        runtime::block_on(ssh::ssh_exec_collect(**session, "true", std::nullopt, 20s, false));
    if (out.exit_code != 0) state.SkipWithError(out.stderr_text.c_str());
  }
}

void BM_OpenSshControlMasterTrue(benchmark::State& state) {
  auto socket = (std::filesystem::temp_directory_path() / "quarn-bench-cm.sock").string();
  std::string master =
      ssh_base() + " -o ControlMaster=yes -o ControlPersist=60 -o ControlPath=" + socket + " -fN";
  if (bench::run_command(master, 30s).status != 0) return state.SkipWithError("control master failed");
  std::string run = ssh_base() + " -S " + socket + " true";
  for (auto _ : state)
    if (bench::run_command(run, 30s).status != 0) return state.SkipWithError("ssh -S failed");
  bench::run_command(ssh_base() + " -S " + socket + " -O exit 2>/dev/null", 30s);
}

// The exec cases run in rounds, one after another in each round, so that every round is a
// triple measured in the same minute: on a shared machine the figures of cases run minutes apart
// moved by more than the differences between them.
constexpr int kExecRounds = 3;
const bool exec_rounds_registered = [] {
  // Real time with a two-second minimum: the cases wait on the server, and their CPU time says
  // nothing of an exec's round trip.
  const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
      {"BM_LibsshExecTrueOnOpenSession", BM_LibsshExecTrueOnOpenSession},
      {"BM_LibsshExecShTrueOnOpenSession", BM_LibsshExecShTrueOnOpenSession},
      {"BM_PooledExecTrue", BM_PooledExecTrue},
      {"BM_OpenSshControlMasterTrue", BM_OpenSshControlMasterTrue},
  };
  for (int round = 0; round < kExecRounds; ++round)
    for (const auto& [name, run] : cases)
      benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
  return true;
}();

void BM_Pooled100ConcurrentSleeps(benchmark::State& state) {
  auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool(), bench_server()));
  if (!session) return state.SkipWithError(session.error().message.c_str());
  for (auto _ : state) {
    std::vector<std::future<ssh::ExecOutput>> runs;
    for (int i = 0; i < 100; ++i)
      runs.push_back(runtime::spawn_future(
          ssh::ssh_exec_collect(**session, "sleep 0.2", std::nullopt, 60s, false)));
    for (auto& r : runs)
      if (r.get().exit_code != 0) state.SkipWithError("a sleep failed");
  }
}
BENCHMARK(BM_Pooled100ConcurrentSleeps)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ConnectAndSignIn(benchmark::State& state) {
  for (auto _ : state) {
    auto s = runtime::block_on(
        ssh::ssh_connect_and_authenticate(bench_server(), secrets::ServerSecrets{}, 10s));
    if (!s) return state.SkipWithError(s.error().message.c_str());
    state.PauseTiming();
    runtime::block_on(ssh::close_connection(**s));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectAndSignIn)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_OpenSshConnectTrue(benchmark::State& state) {
  std::string run = ssh_base() + " true";
  for (auto _ : state)
    if (bench::run_command(run, 30s).status != 0) return state.SkipWithError("ssh failed");
}
BENCHMARK(BM_OpenSshConnectTrue)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::run_benchmarks(argc, argv);
  // The pooled sessions end while the runtime still runs; left to static destruction, their
  // connections would hand results to a runtime that is already gone.
  runtime::block_on(ssh::session_manager_close_all(pool()));
  plain_libssh_holder().reset();
  return status;
}
