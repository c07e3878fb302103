// The users overview on the isolated test host (scripts/run-bench boots one and exports its
// QUARN_TESTHOST_* values): `users_load` as the page calls it, over a pooled root session, on a
// host with 200 accounts more than it boots with (each with a home folder and one authorised
// key), so that every per-account part of the overview script has work to do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/testhost.hpp"

namespace {

using namespace quarn;

constexpr int extra_accounts = 200;

// Adds the accounts once per host (a second run finds them there); true when the host has them.
bool add_accounts() {
  return bench::testhost_root_script(
      "for i in $(seq 1 " + std::to_string(extra_accounts) +
      "); do u=bench-user-$i; id -u $u >/dev/null 2>&1 && continue; useradd -m -s /bin/bash -c "
      "\"Bench user $i\" $u || exit 1; install -d -m 700 -o $u -g $u /home/$u/.ssh; "
      "head -n 1 /root/.ssh/authorized_keys | install -m 600 -o $u -g $u /dev/stdin "
      "/home/$u/.ssh/authorized_keys; done; getent passwd | grep -c '^bench-user-'");
}

void BM_UsersLoad200ExtraAccounts(benchmark::State& state) {
  if (!bench::testhost_booted()) return bench::skip(state, "no test host (run through scripts/run-bench)");
  if (!add_accounts()) return state.SkipWithError("could not add the accounts on the test host");
  auto app = bench::TesthostApp::open("users");
  if (!app) return state.SkipWithError("no temporary folder, or the test host's keys could not be trusted");
  test::Harness& harness = app->harness;
  auto skip = [&](const std::string& why) {
    std::fprintf(stderr, "users bench: %s\n", why.c_str());
    state.SkipWithError(why.c_str());
  };
  std::uint64_t id = 0;
  std::size_t accounts = 0;
  std::string failure = "users_load did not answer";
  auto load = [&]() -> bool {
    harness.dispatch(++id, "users_load", {{"id", "testhost"}});
    auto reply = harness.front_end.wait_reply(id, std::chrono::seconds(300));
    if (!reply) return false;
    if (!reply->ok) {
      failure = "users_load failed: " + reply->value.dump();
      return false;
    }
    accounts = reply->value["directory"]["users"].size();
    return true;
  };
  // The first call also pays the connection and the privilege probe, as when the page opens.
  const auto cold = std::chrono::steady_clock::now();
  if (!load()) return skip(failure);
  state.counters["first_call_ms"] = std::chrono::duration<double, std::milli>(
      std::chrono::steady_clock::now() - cold).count();
  for (auto _ : state)
    if (!load()) return skip(failure);
  state.counters["accounts"] = static_cast<double>(accounts);
}
BENCHMARK(BM_UsersLoad200ExtraAccounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

QUARN_BENCH_MAIN();
