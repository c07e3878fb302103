#include "core/ssh/stream_exec.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::connect_or_fail;
using test::key_server;

// Collects what a run delivers, for the test thread to wait on.
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::optional<int> finished;
  int finish_calls = 0;

  StreamSink sink() {
    return {[this](std::string line) {
              std::lock_guard lock(mutex);
              lines.push_back(std::move(line));
              changed.notify_all();
            },
            [this](int code) {
              std::lock_guard lock(mutex);
              finished = code;
              ++finish_calls;
              changed.notify_all();
            }};
  }
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, done);
  }
};

std::string remote_ps(Session& s, const std::string& pattern) {
  return runtime::block_on(ssh_exec_collect(s,
                                            "ps -eo args | grep -x -F -- " +
                                                shell_single_quote(pattern) + " || true",
                                            std::nullopt, 20s, false))
      .stdout_text;
}

TEST(StreamExecLoopback, LinesInOrderThenExitStatus) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  Collector c;
  auto stop = runtime::block_on(stream_exec(s,
                                            "for i in 1 2 3 4 5; do echo line$i; done; echo oops "
                                            ">&2; printf 'a\\r\\nb\\n\\n  \\ntail'; exit 3",
                                            false, c.sink()));
  ASSERT_TRUE(c.wait_for([&] { return c.finished.has_value(); }));
  EXPECT_EQ(c.lines, (std::vector<std::string>{"line1", "line2", "line3", "line4", "line5", "oops",
                                               "a", "b", "  ", "tail"}));
  EXPECT_EQ(*c.finished, 3);
  stop.stop();  // after the end: no effect
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c.finish_calls, 1);
}

// A sleep with a duration of its own (3600 and a fraction made of a fresh tag's digits, never
// empty) is easy to find in the process list.
std::string sleep_marker() {
  std::string digits;
  for (char c : new_stream_tag())
    if (c >= '0' && c <= '9') digits += c;
  return "sleep 3600." + digits + "1";
}

TEST(StreamExecLoopback, StopEndsTheRemoteProcessTree) {
  auto s = connect_or_fail(key_server("QUARN_TEST_NOPASSWD_USER"));
  const std::string marker = sleep_marker();
  Collector kept, stopped;
  // Two runs of the same command: stopping one leaves the other running.
  const std::string cmd = "echo started; " + marker + " & wait";
  auto keep = runtime::block_on(stream_exec(s, cmd, false, kept.sink()));
  auto handle = runtime::block_on(stream_exec(s, cmd, true, stopped.sink()));
  ASSERT_TRUE(stopped.wait_for([&] { return !stopped.lines.empty(); }));
  ASSERT_TRUE(kept.wait_for([&] { return !kept.lines.empty(); }));
  auto both = remote_ps(*s, marker);
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << both;

  handle.stop();
  ASSERT_TRUE(stopped.wait_for([&] { return stopped.finished.has_value(); }));
  EXPECT_EQ(*stopped.finished, -2);
  auto left = remote_ps(*s, marker);
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;

  // Dropping the handle unfired stops the run as well.
  { auto dropped = std::move(keep); }
  ASSERT_TRUE(kept.wait_for([&] { return kept.finished.has_value(); }));
  EXPECT_EQ(*kept.finished, -2);
  EXPECT_EQ(remote_ps(*s, marker), "");
}

TEST(StreamExecLoopback, StopEndsTheTreeOfACommandThatKeepsWriting) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  const std::string marker = sleep_marker();
  Collector c;
  // The shell writes without a pause, so it dies at once when its channel goes; the sleep it
  // started does not carry the run's tag.
  auto handle = runtime::block_on(
      stream_exec(s, marker + " & while :; do echo tick; done", false, c.sink()));
  ASSERT_TRUE(c.wait_for([&] { return !c.lines.empty(); }));
  ASSERT_NE(remote_ps(*s, marker), "");
  handle.stop();
  ASSERT_TRUE(c.wait_for([&] { return c.finished.has_value(); }));
  EXPECT_EQ(*c.finished, -2);
  EXPECT_EQ(remote_ps(*s, marker), "");
}

}  // namespace
}  // namespace quarn::ssh
