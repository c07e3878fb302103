/*
 * Holds conversations with long-running commands on a test server. Each test starts a program with
 * an OutputBuffer attached, writes input lines, waits in read_until for the answer, then closes
 * the exec.
 */
#include "core/ssh/long_exec.hpp"

#include <gtest/gtest.h>

#include "tests/core/ssh/loopback.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::connect_or_fail;

// Gathers output until the marker appears, also when it arrives split over several chunks. The
// result may run past the marker, and those bytes are gone from the buffer.
Task<std::string> read_until(std::shared_ptr<OutputBuffer> out, std::string marker) {
  std::string seen;
  while (seen.find(marker) == std::string::npos) {
    // The wait is requested before the buffer is emptied, so bytes arriving between take and
    // co_await still end it.
    auto waiting = out->wait();
    seen += out->take();
    if (seen.find(marker) != std::string::npos) break;
    co_await std::move(waiting);
    seen += out->take();
  }
  co_return seen;
}

TEST(LongExecLoopback, TalksToAProgramThatFloodsStandardError) {
  auto s = connect_or_fail(test::key_server("QUARN_TEST_KEY_USER"));
  auto out = std::make_shared<OutputBuffer>();
  // Atomic because the end callback changes it while the test thread polls.
  std::atomic<int> ended{0};
  // Each input line is answered on stdout after 100 KB of standard error: the channel must keep
  // both flowing.
  auto exec = runtime::block_on(long_exec_start(
      s,
      "while read -r line; do head -c 100000 /dev/zero | tr '\\0' e >&2; echo \"got $line\"; "
      "done",
      false, out, [&] { ++ended; }));
  ASSERT_TRUE(exec);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(runtime::block_on(long_exec_write_input(*exec, "q" + std::to_string(i) + "\n")));
    auto seen = runtime::block_on(read_until(out, "got q" + std::to_string(i) + "\n"));
    EXPECT_NE(seen.find("got q" + std::to_string(i)), std::string::npos);
  }
  // Twenty rounds send 2,000,000 bytes of standard error, yet the collected text stops exactly at
  // its limit.
  EXPECT_EQ(long_exec_collected_text(*exec).size(), kLongExecErrorLimit);
  runtime::block_on(long_exec_close(*exec));
  // The end is reported asynchronously; this allows it up to 100 times 50 ms, 5 seconds.
  for (int i = 0; i < 100 && ended == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(runtime::block_on(long_exec_write_input(*exec, "late\n")));
}

TEST(LongExecLoopback, SudoPasswordLineComesFirst) {
  auto s =
      connect_or_fail(test::password_server("QUARN_TEST_SUDOPW_USER"), test::password_secrets());
  auto out = std::make_shared<OutputBuffer>();
  auto exec = runtime::block_on(long_exec_start(s, "id -u; cat", true, out, nullptr));
  ASSERT_TRUE(exec);
  ASSERT_TRUE(runtime::block_on(long_exec_write_input(*exec, "hello\n")));
  auto seen = runtime::block_on(read_until(out, "hello\n"));
  // Root, and sudo took the password: the program only sees the owner's input.
  EXPECT_EQ(seen, "0\nhello\n");
  runtime::block_on(long_exec_close(*exec));
}

}  // namespace
}  // namespace quarn::ssh
