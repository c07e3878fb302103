#pragma once
// The main function of every benchmark. A case that reports an error (State::SkipWithError) has
// not measured what it is there for: when the run ends it is named with its error on standard
// error and the benchmark exits 1, as it does when a child it started did not finish; a run of
// scripts/run-bench then fails. Only a case whose machine is not here (no test host outside
// scripts/run-bench) is skipped with `skip`, which the output shows and which fails nothing.
//
// Each benchmark gets a data folder of its own for the application's files (its trust file of
// host keys above all), made before any case runs and removed at the end: the folder is chosen
// once per process, and a benchmark that used the user's own kept the host keys of earlier runs'
// test hosts, whose keys are new each time.
//
// It leaves nothing in /tmp: the run has a temporary folder of its own (TMPDIR for the cases and
// the programs they start, and the parent of `temp_folder`'s folders), removed at the end with the
// data folder, and what a case leaves elsewhere (a folder on the loopback server) is removed by
// the step it gave `at_end`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child_process.hpp"

namespace quarn::bench {

namespace main_detail {

inline std::mutex mutex;
inline std::set<std::string> skip_reasons;
inline std::vector<std::string> failures;

// The console output the library would give, noting the cases that ended in an error.
class Reporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    {
      std::lock_guard lock(mutex);
      for (const auto& run : runs)
        if (run.error_occurred && !skip_reasons.contains(run.error_message))
          failures.push_back(run.benchmark_name() + " failed: " + run.error_message);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The library's own choice of console form from its flags, which it does not export: a table of
// counters when asked for, colour only on a terminal unless told otherwise.
inline benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv) {
  bool tabular = false;
  std::string colour = "auto";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--benchmark_counters_tabular" || arg == "--benchmark_counters_tabular=true" ||
        arg == "--benchmark_counters_tabular=1")
      tabular = true;
    if (arg.starts_with("--benchmark_color=")) colour = arg.substr(18);
  }
  const char* term = std::getenv("TERM");
  const bool on_terminal = isatty(STDOUT_FILENO) && term && std::string_view(term) != "dumb";
  const bool coloured = colour == "auto" ? on_terminal : colour == "true" || colour == "1";
  int options = benchmark::ConsoleReporter::OO_None;
  if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
  if (coloured) options |= benchmark::ConsoleReporter::OO_Color;
  return static_cast<benchmark::ConsoleReporter::OutputOptions>(options);
}

inline std::vector<std::function<void()>> end_steps;

}  // namespace main_detail

// A fresh folder for a case ("<name>-XXXXXX" in the run's temporary folder), removed with it when
// the run ends; empty when none could be made.
inline std::string temp_folder(const std::string& name) {
  std::string folder = std::filesystem::temp_directory_path() / (name + "-XXXXXX");
  return mkdtemp(folder.data()) ? folder : std::string();
}

// A step the run takes once its cases are done, before the run's folders are removed.
inline void at_end(std::function<void()> step) {
  std::lock_guard lock(main_detail::mutex);
  main_detail::end_steps.push_back(std::move(step));
}

// Skips the case because what it needs is not on this machine; the run does not fail for it.
inline void skip(benchmark::State& state, const std::string& why) {
  {
    std::lock_guard lock(main_detail::mutex);
    main_detail::skip_reasons.insert(why);
  }
  state.SkipWithError(why.c_str());
}

// Runs the benchmarks the command line names and answers main's exit status: 1 when a case
// failed or a child did not finish (each said on standard error), else 0.
inline int run_benchmarks(int argc, char** argv) {
  std::string run = temp_folder("quarn-bench");
  if (!run.empty()) setenv("TMPDIR", run.c_str(), 1);
  if (!std::getenv("QUARN_DATA_DIR")) {
    const auto data = temp_folder("quarn-bench-data");
    if (!data.empty()) setenv("QUARN_DATA_DIR", data.c_str(), 1);
  }
  const auto options = main_detail::console_options(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  main_detail::Reporter reporter(options);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& step : main_detail::end_steps) step();
  for (const auto& failure : main_detail::failures) std::fprintf(stderr, "bench: %s\n", failure.c_str());
  if (!run.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(run, ignored);
  }
  return main_detail::failures.empty() ? exit_status() : 1;
}

}  // namespace quarn::bench

// The main function of a benchmark; the declaration after it takes the semicolon that follows
// the macro.
#define QUARN_BENCH_MAIN()                                                          \
  int main(int argc, char** argv) { return quarn::bench::run_benchmarks(argc, argv); } \
  int main(int, char**)
