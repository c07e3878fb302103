// The benchmarks' children: what overruns its limit or ignores SIGTERM is ended and reaped, and the
// benchmark is told that something did not finish.
#include <gtest/gtest.h>

#include <thread>

#include "bench/child_process.hpp"
#include "core/store/atomic_file.hpp"

namespace {

using namespace quarn;
using namespace std::chrono_literals;

// True once the process is gone or only its zombie is left, waiting up to ten seconds.
bool ended(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    // Reaped between the open and the read, its file reads as an error: it is gone too.
    const auto stat = store::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat || stat->empty()) return true;
    const std::string line = stat->substr(0, stat->find('\n'));
    const auto state = line.find(") ");
    if (state != std::string::npos && line[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(BenchChild, ChildIgnoringSigtermIsKilledWithWhatItStarted) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The shell ignores SIGTERM and the sleep it starts inherits that, so neither ends on a polite
  // request. The printed pid lets the test follow the sleep as well.
  auto child = bench::Child::spawn({"sh", "-c", "trap '' TERM; sleep 600 & echo $!; wait"}, {.out = out[1]});
  // With this copy closed, the read loop sees the end of the pipe if the child exits early, and
  // does not hang.
  close(out[1]);
  ASSERT_TRUE(child);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const pid_t grandchild = std::stoi(line);
  const pid_t pid = child.pid();
  EXPECT_FALSE(child.wait_for(100ms));
  // SIGKILL is 9, so the status is 137, as a shell would report it.
  EXPECT_EQ(child.stop(200ms), 128 + SIGKILL);
  EXPECT_FALSE(child);
  EXPECT_TRUE(ended(pid));
  EXPECT_TRUE(ended(grandchild));
}

TEST(BenchChild, CommandsPassInputAndOutputAndOverrunsAreEnded) {
  struct Case {
    std::string command;
    std::chrono::seconds limit;
    std::string input;
    std::optional<int> status;
    std::string output;
  };
  // The second input, 1 MiB, is far larger than a pipe usually holds, so it has to be fed while
  // the command runs.
  const std::vector<Case> cases = {
      {"tr a-z A-Z", 60s, "quarn", 0, "QUARN"},
      {"cat >/dev/null; echo done; exit 3", 60s, std::string(1 << 20, 'x'), 3, "done\n"},
      {"exec sleep 600", 1s, "", std::nullopt, ""},
  };
  EXPECT_EQ(bench::exit_status(), 0);
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const auto result = bench::run_command(c.command, c.limit, c.input, true);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, c.status) << c.command;
    EXPECT_EQ(result.output, c.output) << c.command;
    if (c.status)
      EXPECT_EQ(said, "") << c.command;
    else
      EXPECT_EQ(said, "bench: did not finish within 1 s, ended: exec sleep 600\n");
  }
  // A single overrun is enough to turn the status from 0 to 1.
  EXPECT_EQ(bench::exit_status(), 1);
}

}  // namespace
