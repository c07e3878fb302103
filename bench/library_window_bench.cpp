// The server library at scale in the real window under Xvfb (bench/library_window_bench.py drives
// it through WebKitWebDriver): libraries of 0, 2,000 and 10,000 generated servers, from launch to
// the list on screen, a filter keystroke, scrolling, the palette, and the web process's memory and
// its CPU at rest. Prints the figures beside those of the program before the library drew only
// what is on screen. Goals, not conditions: with 10,000 servers the list within 1.5 s of launch, a
// filter keystroke drawn within 50 ms, a median scroll frame of at most 17 ms, the web process
// under 400 MiB and idle at rest.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/bench_main.hpp"
#include "bench/child_process.hpp"

namespace {

namespace fs = std::filesystem;

fs::path build_dir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }
fs::path source_dir() { return fs::path(QUARN_SOURCE_DIR); }

// The figures of each run, by library size, for the table at the end.
std::map<int, nlohmann::json>& measured() {
  static std::map<int, nlohmann::json> figures;
  return figures;
}

// The run's keyring daemon outlives its session bus for a moment and removes its own socket folder
// in HOME as it goes, perhaps while this removes the tree: a file gone meanwhile is no error, and
// the removal goes on until the folder is gone (or a few seconds have passed).
void remove_run_folder(const fs::path& run) {
  for (int tries = 0; tries < 50; ++tries) {
    std::error_code ec;
    fs::remove_all(run, ec);
    if (!fs::exists(run, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "bench: %s could not be removed\n", run.c_str());
}

void BM_LibraryInTheWindow(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  const fs::path run = fs::temp_directory_path() / ("quarn-library-bench-" + std::to_string(getpid()));
  fs::create_directories(run / "home");
  const fs::path figures = run / "figures.json";
  const auto root = source_dir();
  // The keyring lives in HOME: the run's own, not the user's.
  const std::string command = "HOME='" + (run / "home").string() + "' QUARN_BENCH_FIGURES='" + figures.string() + "' '" +
                              (root / "scripts/with-keyring").string() + "' '" + (root / "scripts/with-xvfb").string() +
                              "' 1280x820x24 python3 '" + (root / "bench/library_window_bench.py").string() + "' '" +
                              (build_dir() / "app/quarn").string() + "' " + std::to_string(servers) + " >'" +
                              (run / "log").string() + "' 2>&1";
  for (auto _ : state) {
    // 10,000 cards drawn at once took minutes before; a run that hangs is ended, not waited for.
    if (quarn::bench::run_command(command, std::chrono::minutes(20)).status != 0) {
      std::ifstream log(run / "log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "%s\n", text.c_str());
      remove_run_folder(run);
      return state.SkipWithError("the window run failed");
    }
    std::ifstream in(figures);
    const auto values = nlohmann::json::parse(in, nullptr, false);
    if (!values.is_object()) {
      remove_run_folder(run);
      return state.SkipWithError("the window run wrote no figures");
    }
    measured()[servers] = values;
    state.SetIterationTime(values.value("list_shown_s", 0.0));
    for (const auto& [key, value] : values.items())
      if (value.is_number()) state.counters[key] = value.get<double>();
  }
  remove_run_folder(run);
}
BENCHMARK(BM_LibraryInTheWindow)->Arg(0)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One line of the table: what it measures, the figures before (0, 2,000, 10,000 servers; empty
// where nothing is measured) and the key of the new figure with its unit.
struct Row {
  const char* label;
  const char* before[3];
  const char* key;
  const char* unit;
};

// Measured with this benchmark at commit f64332d, before the library drew only what is on screen
// and before the tray menu was built in slices, on 15 cores shared with other builds (the load
// during those runs is the table's last line).
const Row rows[] = {
    {"window on screen after launch", {"0.74 s", "2.08 s", "22.6 s"}, "window_shown_s", "s"},
    {"library list shown after launch", {"1.62 s", "8.25 s", "50.9 s"}, "list_shown_s", "s"},
    {"DOM nodes", {"61", "65521", "327287"}, "dom_nodes", ""},
    {"filter \"e\" (most kept) until drawn", {"", "1231 ms", "6906 ms"}, "filter_key_ms", "ms"},
    {"filter cleared (all back) until drawn", {"", "1791 ms", "10960 ms"}, "filter_clear_ms", "ms"},
    {"grid scroll, median frame", {"", "48 ms", "174 ms"}, "grid_scroll_ms", "ms"},
    {"list scroll, median frame", {"", "40 ms", "87 ms"}, "list_scroll_ms", "ms"},
    {"web process PSS idle", {"110 MiB", "458 MiB", "1843 MiB"}, "pss_idle_mib", "MiB"},
    {"web process PSS after use", {"", "740 MiB", "3252 MiB"}, "pss_used_mib", "MiB"},
    {"web process CPU per 30 s at rest", {"0.10 s", "1.31 s", "6.10 s"}, "cpu_rest_s", "s"},
    {"program (UI process) CPU per 30 s at rest", {"0.05 s", "0.09 s", "0.17 s"}, "app_cpu_rest_s", "s"},
    {"palette open", {"", "747 ms", "5757 ms"}, "palette_ms", "ms"},
};

const char* const load_before[3] = {"18.2 / 17.8 / 17.8", "17.9 / 18.5 / 18.9", "15.6 / 16.6 / 16.0"};

std::string figure(const nlohmann::json& values, const Row& row) {
  if (!values.contains(row.key) || !values[row.key].is_number()) return "";
  const double value = values[row.key].get<double>();
  char text[32];
  if (std::string(row.unit).empty())
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : "%.0f %s", value, row.unit);
  return text;
}

void print_table() {
  const int sizes[] = {0, 2000, 10000};
  std::printf("\n| | 0 servers before | now | 2,000 before | now | 10,000 before | now |\n|---|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    std::printf("| %s |", row.label);
    for (int i = 0; i < 3; ++i) {
      const auto found = measured().find(sizes[i]);
      std::printf(" %s | %s |", row.before[i], found == measured().end() ? "" : figure(found->second, row).c_str());
    }
    std::printf("\n");
  }
  std::printf("| load average (1 min: start / after the rest / end) |");
  for (int i = 0; i < 3; ++i) {
    const auto found = measured().find(sizes[i]);
    std::string load;
    if (found != measured().end() && found->second["load"].is_array())
      for (const auto& value : found->second["load"]) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%.1f", load.empty() ? "" : " / ", value.get<double>());
        load += text;
      }
    std::printf(" %s | %s |", load_before[i], load.c_str());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int status = quarn::bench::run_benchmarks(argc, argv);
  print_table();
  return status;
}
