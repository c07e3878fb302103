// The firewall's in-memory work: `fw_preview` as the page sends it after every edit (it runs on
// the IPC dispatcher, so it must stay well under a millisecond) on a kept reading of 200 ufw
// rules, and `parse_firewall_status` of a state probe output with 200 rules captured from the
// test host's ufw.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_main.hpp"
#include "app/commands/firewall.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "tests/app/app_harness.hpp"

namespace {

using namespace quarn;

std::string capture() {
  std::ifstream in(std::string(QUARN_FIXTURES_DIR) + "/firewall/state_ufw_200.txt",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_ParseFirewallStatus200(benchmark::State& state) {
  const std::string output = capture();
  if (firewall::parse_firewall_status(output).rules.size() != 200) {
    state.SkipWithError("the capture does not hold 200 rules");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(firewall::parse_firewall_status(output));
}
BENCHMARK(BM_ParseFirewallStatus200)->Unit(benchmark::kMicrosecond);

void BM_FwPreview200(benchmark::State& state) {
  const auto data = std::filesystem::temp_directory_path() / "quarn-firewall-bench";
  std::filesystem::create_directories(data);
  test::Harness harness(data.string());
  firewall::FirewallStatus status = firewall::parse_firewall_status(capture());
  if (status.rules.size() != 200) {
    state.SkipWithError("the capture does not hold 200 rules");
    return;
  }
  harness.services.firewall.firewall_cache.store(
      "bench", {std::move(status), firewall::SessionPath{"10.213.167.1", "10.213.167.2", 22, "host0"}});
  // A deny from this machine at the top: the lock-out judgement walks the list twice.
  const nlohmann::json args = nlohmann::json::parse(R"({"id":"bench","prepend":true,"rules":[
      {"action":"deny","proto":"tcp","toPorts":"22","fromAddr":"10.213.167.1","comment":"no ssh"}]})");
  for (auto _ : state) {
    ipc::Call call{"fw_preview", args, harness.context};
    auto reply = app::fw_preview(call);
    if (!reply || std::get<ipc::Json>(*reply)["lockout"].is_null()) {
      state.SkipWithError("the preview did not warn");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_FwPreview200)->Unit(benchmark::kMicrosecond);

}  // namespace

QUARN_BENCH_MAIN();
