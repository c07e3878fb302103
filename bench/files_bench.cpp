// Transfers of one 200 MB file through the app's SFTP engine and through OpenSSH's sftp, both
// ways, on the same loopback test sshd (scripts/run-bench starts it and exports its QUARN_TEST_*
// addresses). The counters give MB/s; the app's goal is at least 0.9x of sftp both ways.
//
// Then a 50 MB text saved from the editor (`file_write`) through quarn-ipc, as one request line,
// and the same request to a server the library does not have, which measures the back end's
// reading of the request alone (the line, its arguments, the refusal); and the reading of that
// line in this process, by the request reader (the strict reader) beside the library's own parser.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/child_process.hpp"
#include "bench/ipc_process.hpp"
#include "app/ipc/request.hpp"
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
    // The local folder goes with the run's temporary folder; the remote one is removed here.
    bench::at_end([remote = remote] {
      if (auto s = session())
        runtime::block_on(ssh::ssh_exec_collect(*s, "rm -rf -- " + text::shell_single_quote(remote),
                                                std::nullopt, 20s, false));
    });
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

constexpr size_t kSaveBytes = 50u << 20;

// The editor's text as the page sends it: lines of 79 characters, with a quote in each, written
// as a JSON string (each line ending in an escaped newline).
const std::string& save_text_json() {
  static const std::string text = [] {
    std::string json = "\"";
    json.reserve(kSaveBytes + kSaveBytes / 40);
    std::string line(78, 'x');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    line[40] = ' ';
    const std::string escaped = line.substr(0, 20) + "\\\"" + line.substr(20) + "\\n";
    for (size_t bytes = 0; bytes + 80 <= kSaveBytes; bytes += 80) json += escaped;
    json += '"';
    return json;
  }();
  return text;
}

// A data folder whose library holds the loopback sshd's key login as "loop".
std::string ipc_data_folder() {
  const auto folder = bench::temp_folder("quarn-files-bench");
  if (folder.empty()) return {};
  std::ofstream(std::filesystem::path(folder) / "servers.json")
      << R"([{"id":"loop","name":"loop","host":")" << bench::env("QUARN_TEST_SSH_HOST")
      << R"(","port":)" << bench::env("QUARN_TEST_SSH_PORT") << R"(,"username":")"
      << bench::env("QUARN_TEST_KEY_USER") << R"(","authMethod":"SSH Private Key","keyPath":")"
      << bench::env("QUARN_TEST_KEY") << R"("}])";
  return folder;
}

std::string save_args(const std::string& server, const std::string& path, const std::string& mtime) {
  return R"({"id":")" + server + R"(","path":")" + path + R"(","sudo":false,"text":)" +
         save_text_json() + R"(,"mtime":")" + mtime + R"("})";
}

void BM_FileSave50MBOverIpc(benchmark::State& state) {
  const auto data = ipc_data_folder();
  if (data.empty()) return state.SkipWithError("no temporary folder");
  bench::IpcProcess ipc(data);
  if (!ipc.ok()) return state.SkipWithError("quarn-ipc did not start");
  const std::string path = place().remote + "/save-" + std::to_string(getpid()) + ".txt";
  // The first save also pays the SSH connection; each save then names the time the last one left.
  int id = 0;
  std::string mtime;
  auto save = [&] {
    const auto line = ipc.call(++id, "file_write", save_args("loop", path, mtime));
    const auto at = line.find("\"ok\":\"");
    if (at == std::string::npos) return false;
    mtime = line.substr(at + 6, line.find('"', at + 6) - at - 6);
    return true;
  };
  if (!save()) return state.SkipWithError("file_write failed");
  for (auto _ : state)
    if (!save()) return state.SkipWithError("file_write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSaveBytes));
  state.counters["backend_peak_mib"] = ipc.peak_mib();
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_FileSave50MBOverIpc)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FileSave50MBRequestRefusedOverIpc(benchmark::State& state) {
  const auto data = ipc_data_folder();
  if (data.empty()) return state.SkipWithError("no temporary folder");
  bench::IpcProcess ipc(data);
  if (!ipc.ok()) return state.SkipWithError("quarn-ipc did not start");
  int id = 0;
  for (auto _ : state)
    if (ipc.call(++id, "file_write", save_args("gone", "/tmp/x", "")).find("\"error\":") ==
        std::string::npos)
      return state.SkipWithError("the unknown server was not refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSaveBytes));
  state.counters["backend_peak_mib"] = ipc.peak_mib();
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_FileSave50MBRequestRefusedOverIpc)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

std::string save_request_line() {
  return R"({"id":1,"cmd":"file_write","args":)" + save_args("loop", "/tmp/x", "") + "}";
}

void BM_SaveRequest50MBRequestReader(benchmark::State& state) {
  const std::string line = save_request_line();
  for (auto _ : state) {
    auto request = ipc::read_request(line);
    if (!request) return state.SkipWithError(request.error().message.c_str());
    benchmark::DoNotOptimize(request->arguments);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SaveRequest50MBRequestReader)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// As requests were read before the strict reader: the parser's tree, the arguments moved out.
void BM_SaveRequest50MBLibraryParser(benchmark::State& state) {
  const std::string line = save_request_line();
  for (auto _ : state) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) return state.SkipWithError("not read");
    nlohmann::json arguments = std::move(request["args"]);
    benchmark::DoNotOptimize(arguments);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SaveRequest50MBLibraryParser)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

QUARN_BENCH_MAIN();
