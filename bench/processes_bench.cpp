// The process listing, which the Processes page asks for every 3 seconds (goal: under 1% of one
// desktop core for that poll):
//   `processes_list` through the dispatcher against the loopback test sshd (scripts/run-bench
//   starts it and exports its QUARN_TEST_* addresses), with a pooled session: wall time and the
//   desktop process's CPU time per listing
//   the parse of a listing of about 2000 processes, made from the one captured on the test host
//   by repeating its process lines under new process ids
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/loopback_server.hpp"
#include "core/modules/processes/process_list.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"

namespace {

using namespace quarn;

void BM_ProcessesListLoopback(benchmark::State& state) {
  const auto folder = bench::temp_folder("quarn-processes-bench");
  if (folder.empty()) return state.SkipWithError("no temporary folder");
  auto server = bench::loopback_key_server("bench-processes");
  server.name = server.id;
  test::Harness harness(folder, {}, {server});
  auto& pool = harness.services.app_state->sessions;
  pool = std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 30);
  auto connected = runtime::spawn_future(ssh::session_manager_get_or_connect(*pool, server)).get();
  if (!connected) return state.SkipWithError(connected.error().message.c_str());
  std::uint64_t id = 0;
  std::size_t processes = 0;
  for (auto _ : state) {
    ++id;
    harness.dispatch(id, "processes_list", {{"id", server.id}});
    auto reply = harness.front_end.wait_reply(id, std::chrono::seconds(30));
    if (!reply || !reply->ok) return state.SkipWithError(reply ? reply->text.c_str() : "no answer");
    processes = reply->value["procs"].size();
  }
  state.counters["processes"] = static_cast<double>(processes);
  runtime::block_on(ssh::session_manager_close_all(*pool));
}
BENCHMARK(BM_ProcessesListLoopback)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(30);

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The captured listing with its process lines repeated `copies` times; each copy's ids are
// shifted by a multiple of 100000 (the first field of a "@@PS" or "@@COMM" line, the /proc path of
// a "@@TICKS" line), so that every process is distinct.
std::string grown_listing(const std::string& captured, std::size_t wanted) {
  std::string head, ps, comm, ticks;
  std::string* section = &head;
  std::istringstream lines(captured);
  for (std::string line; std::getline(lines, line);) {
    if (line == "@@PS") section = &ps;
    else if (line == "@@COMM") section = &comm;
    else if (line == "@@TICKS") section = &ticks;
    else *section += line + "\n";
  }
  auto shift_leading = [](const std::string& text, long offset) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const auto start = line.find_first_not_of(' ');
      const auto end = line.find(' ', start);
      if (start == std::string::npos || end == std::string::npos) continue;
      out += std::to_string(std::stol(line.substr(start, end - start)) + offset) + line.substr(end) + "\n";
    }
    return out;
  };
  auto shift_proc = [](const std::string& text, long offset) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("/proc/")) continue;
      const auto slash = line.find('/', 6);
      if (slash == std::string::npos) continue;
      out += "/proc/" + std::to_string(std::stol(line.substr(6, slash - 6)) + offset) + line.substr(slash) + "\n";
    }
    return out;
  };
  const auto per_copy = static_cast<std::size_t>(std::count(ps.begin(), ps.end(), '\n'));
  const int copies = static_cast<int>((wanted + per_copy - 1) / std::max<std::size_t>(per_copy, 1));
  std::string out = head + "@@PS\n";
  for (int c = 0; c < copies; ++c) out += shift_leading(ps, c * 100000L);
  out += "@@COMM\n";
  for (int c = 0; c < copies; ++c) out += shift_leading(comm, c * 100000L);
  out += "@@TICKS\n";
  for (int c = 0; c < copies; ++c) out += shift_proc(ticks, c * 100000L);
  return out;
}

void BM_ParseListing2000Processes(benchmark::State& state) {
  const std::string captured = read_file(QUARN_FIXTURES_DIR "/processes/listing_testhost_root.txt");
  if (captured.empty()) return state.SkipWithError("no captured listing");
  const std::string listing = grown_listing(captured, 2000);
  processes::CpuSample sample;
  (void)processes::parse_process_listing(listing, sample);  // the second listing computes CPU
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = processes::parse_process_listing(listing, sample);
    if (!list) return state.SkipWithError(list.error().c_str());
    count = list->procs.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["processes"] = static_cast<double>(count);
  state.counters["bytes"] = static_cast<double>(listing.size());
}
BENCHMARK(BM_ParseListing2000Processes)->Unit(benchmark::kMillisecond);

}  // namespace

QUARN_BENCH_MAIN();
