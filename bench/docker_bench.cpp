// A container list refresh of 500 containers, from listing lines captured on the test host
// (Docker 20.10), read into records and written as the page's JSON; the goal is well under 1 ms
// per container. The same for the Podman 4.3 array form and for a stats sample.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_main.hpp"
#include "core/json/writer.hpp"
#include "core/modules/docker/containers.hpp"
#include "core/modules/docker/stats.hpp"

namespace {

using namespace quarn;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUARN_FIXTURES_DIR).append("/docker/").append(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The captured lines repeated until the listing holds `count` containers.
std::string listing_of(const std::string& lines, std::size_t count) {
  std::vector<std::string> each;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) each.push_back(line);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += each[i % each.size()] + "\n";
  return out;
}

void refresh_docker(benchmark::State& state) {
  const std::string listing = listing_of(fixture("docker20_ps.txt"), 500);
  for (auto _ : state) {
    auto list = docker::read_container_list(listing, 1797589510);
    benchmark::DoNotOptimize(json::write(docker::to_json(list), json::Layout::Compact));
  }
  state.counters["per_container_us"] =
      benchmark::Counter(500, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::OneK::kIs1000);
}

void refresh_podman(benchmark::State& state) {
  const std::string one = fixture("podman43_ps.txt");
  // The array form: 250 copies of the two captured containers in one array.
  const std::string inner = one.substr(one.find('[') + 1, one.rfind(']') - one.find('[') - 1);
  std::string array = "[";
  for (int i = 0; i < 250; ++i) array += (i > 0 ? "," : "") + inner;
  array += "]";
  for (auto _ : state) {
    auto list = docker::read_container_list(array, 1797589825);
    benchmark::DoNotOptimize(json::write(docker::to_json(list), json::Layout::Compact));
  }
}

void stats_sample(benchmark::State& state) {
  const std::string sample = listing_of(fixture("docker20_stats.txt"), 500);
  for (auto _ : state) benchmark::DoNotOptimize(docker::to_json(docker::read_container_stats(sample)));
}

BENCHMARK(refresh_docker)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh_podman)->Unit(benchmark::kMillisecond);
BENCHMARK(stats_sample)->Unit(benchmark::kMillisecond);

}  // namespace

QUARN_BENCH_MAIN();
