// Transfers of one 200 MB file through the app's SFTP engine and through OpenSSH's sftp, both
// ways, on the same loopback test sshd (scripts/run-bench starts it and exports its QUARN_TEST_*
// addresses). The counters give MB/s; the app's goal is at least 0.9x of sftp both ways.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/shell_quote.hpp"

namespace {

using namespace quarn;
using namespace std::chrono_literals;

constexpr size_t kBytes = 200u << 20;

store::Server bench_server() {
  return bench::loopback_key_server("bench");
}

std::shared_ptr<ssh::Session> session() {
  static ssh::SessionManager manager(std::make_shared<secrets::MemoryStore>(), 10);
  auto s = runtime::block_on(ssh::session_manager_get_or_connect(manager, bench_server()));
  return s ? *s : nullptr;
}

// A local folder holding the 200 MB source file, and a remote one, both made once.
struct Place {
  std::filesystem::path local;
  std::string remote;
  Place() {
    local = std::filesystem::temp_directory_path() / "quarn-files-bench";
    std::filesystem::create_directories(local / "down");
    std::ofstream out(local / "payload.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (size_t i = 0; i < kBytes >> 20; ++i) out.write(block.data(), 1 << 20);
    remote = "/tmp/quarn-files-bench-" + bench_server().username;
    auto s = session();
    if (s)
      runtime::block_on(ssh::ssh_exec_collect(*s, "mkdir -p " + text::shell_single_quote(remote),
                                              std::nullopt, 20s, false));
  }
};

Place& place() {
  static Place p;
  return p;
}

std::string sftp_command(const std::string& batch) {
  return "sftp -q -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
         "-o UserKnownHostsFile=/dev/null -i " +
         bench::env("QUARN_TEST_KEY") + " -P " + bench::env("QUARN_TEST_SSH_PORT") + " -b " +
         batch + " " + bench::env("QUARN_TEST_KEY_USER") + "@" + bench::env("QUARN_TEST_SSH_HOST") +
         " >/dev/null";
}

void rate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_AppUpload200MB(benchmark::State& state) {
  auto s = session();
  if (!s) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    auto handle = std::make_shared<files::TransferHandle>();
    auto r = runtime::block_on(
        files::sftp_upload_file(*s, place().local / "payload.bin", place().remote, handle));
    if (!r) state.SkipWithError(r.error().c_str());
  }
  rate(state);
}
BENCHMARK(BM_AppUpload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenSshSftpUpload200MB(benchmark::State& state) {
  const auto batch = place().local / "up.batch";
  std::ofstream(batch) << "put " << (place().local / "payload.bin").string() << " "
                       << place().remote << "/payload.bin\n";
  for (auto _ : state)
    if (bench::run_command(sftp_command(batch), 300s).status != 0) return state.SkipWithError("sftp failed");
  rate(state);
}
BENCHMARK(BM_OpenSshSftpUpload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AppDownload200MB(benchmark::State& state) {
  auto s = session();
  if (!s) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    auto handle = std::make_shared<files::TransferHandle>();
    auto r = runtime::block_on(files::sftp_download_file(*s, place().remote + "/payload.bin",
                                                         place().local / "down", handle));
    if (!r) state.SkipWithError(r.error().c_str());
  }
  rate(state);
}
BENCHMARK(BM_AppDownload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenSshSftpDownload200MB(benchmark::State& state) {
  const auto batch = place().local / "down.batch";
  std::ofstream(batch) << "get " << place().remote << "/payload.bin "
                       << (place().local / "down" / "payload.bin").string() << "\n";
  for (auto _ : state)
    if (bench::run_command(sftp_command(batch), 300s).status != 0) return state.SkipWithError("sftp failed");
  rate(state);
}
BENCHMARK(BM_OpenSshSftpDownload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

QUARN_BENCH_MAIN();
