#include "core/ssh/stream_exec.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/tree_stop.hpp"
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

// The shell's own error lines name no wrapper of the program's ("quarn-stream-…: 1: …").
TEST(StreamExecLoopback, ShellErrorLinesNameNoWrapper) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  Collector c;
  auto stop = runtime::block_on(stream_exec(s, "quarn-no-such-command-x", false, c.sink()));
  ASSERT_TRUE(c.wait_for([&] { return c.finished.has_value(); }));
  EXPECT_EQ(*c.finished, 127);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_TRUE(c.lines[0].starts_with("sh: ") && c.lines[0].ends_with("quarn-no-such-command-x: not found"))
      << c.lines[0];
}

// A sleep with a duration of its own (3600 and a fraction made of a fresh tag's digits, never
// empty) is easy to find in the process list.
std::string sleep_marker() {
  std::string digits;
  for (char c : new_run_tag())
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

// The run's processes that left its tree before the stop (an orphan that init took, the shell
// below su, which starts a session of its own and whose child su takes down on a TERM) are ended
// too, and the stop's check waits for them.
TEST(StreamExecLoopback, StopEndsOrphansAndTheRunBelowSu) {
  auto s = connect_or_fail(key_server("QUARN_TEST_NOPASSWD_USER"));
  const std::string orphan = sleep_marker(), below_su = sleep_marker();
  Collector c;
  const std::string user = test::require_env("QUARN_TEST_KEY_USER");
  auto handle = runtime::block_on(stream_exec(
      s,
      "(" + orphan + " &)\nsu -s /bin/sh " + user + " -c " +
          shell_single_quote("(" + below_su + " &); echo started; sleep 3600"),
      true, c.sink()));
  ASSERT_TRUE(c.wait_for([&] { return !c.lines.empty(); }));
  ASSERT_NE(remote_ps(*s, orphan), "");
  ASSERT_NE(remote_ps(*s, below_su), "");
  handle.stop();
  ASSERT_TRUE(c.wait_for([&] { return c.finished.has_value(); }));
  EXPECT_EQ(*c.finished, -2);
  EXPECT_EQ(remote_ps(*s, orphan), "");
  EXPECT_EQ(remote_ps(*s, below_su), "");
}

// The run's shell cleans up on its way out for a second (its EXIT trap, reached through the TERM
// trap, as the product's scripts do): the stop reports only once that has run. Through sudo the
// shell would get a second TERM when sudo passes its own on, which cuts the trap short and leaves
// the second file for good.
TEST(StreamExecLoopback, StopReportsOnceTheCleanUpHasRun) {
  struct Case {
    const char* name;
    store::Server server;
    secrets::ServerSecrets secrets;
    bool sudo;
  };
  const Case cases[] = {
      {"plain", key_server("QUARN_TEST_KEY_USER"), {}, false},
      {"passwordless sudo", key_server("QUARN_TEST_NOPASSWD_USER"), {}, true},
      {"sudo with a password", test::password_server("QUARN_TEST_SUDOPW_USER"), test::password_secrets(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connect_or_fail(c.server, c.secrets);
    const std::string dir = "/tmp/quarn-stop-" + new_run_tag();
    Collector run;
    auto handle = runtime::block_on(stream_exec(
        s,
        "d=" + dir + "; mkdir \"$d\" && touch \"$d/a\" \"$d/b\" || exit 1\n"
        "trap 'rm -f \"$d/a\"; sleep 1; rm -f \"$d/b\"; rmdir \"$d\"' EXIT\n"
        "trap 'exit 1' HUP INT TERM\n"
        "echo ready\n" + sleep_marker(),
        c.sudo, run.sink()));
    ASSERT_TRUE(run.wait_for([&] { return !run.lines.empty(); }));
    handle.stop();
    ASSERT_TRUE(run.wait_for([&] { return run.finished.has_value(); }));
    EXPECT_EQ(*run.finished, -2);
    EXPECT_EQ(run.lines, std::vector<std::string>{"ready"});
    auto left = runtime::block_on(ssh_exec_collect(*s, "ls -A " + dir + " 2>/dev/null; rm -rf " + dir,
                                                   std::nullopt, 20s, c.sudo));
    EXPECT_EQ(left.stdout_text, "");
  }
}

// The session's six command slots are all taken by commands that wait for a file: the stop does
// not queue behind them, and they are still waiting when it reports.
TEST(StreamExecLoopback, StopDoesNotQueueBehindTheSessionsCommands) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto other = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  const std::string release = "/tmp/quarn-release-" + new_run_tag();
  const std::string marker = sleep_marker();
  Collector c;
  auto handle = runtime::block_on(stream_exec(s, "echo started; " + marker, false, c.sink()));
  ASSERT_TRUE(c.wait_for([&] { return !c.lines.empty(); }));
  std::vector<std::future<ExecOutput>> busy;
  for (int i = 0; i < 6; ++i)
    busy.push_back(runtime::spawn_future(ssh_exec_collect(
        *s, "touch " + release + "." + std::to_string(i) + "; until [ -e " + release + " ]; do sleep 0.1; done",
        std::nullopt, 120s, false)));
  auto count_started = [&] {
    return runtime::block_on(ssh_exec_collect(*other, "ls " + release + ".* 2>/dev/null | wc -l", std::nullopt,
                                              20s, false)).stdout_text;
  };
  for (int i = 0; i < 600 && count_started() != "6\n"; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(count_started(), "6\n");

  handle.stop();
  const bool finished = c.wait_for([&] { return c.finished.has_value(); });
  int still_waiting = 0;
  for (auto& f : busy) still_waiting += f.wait_for(0s) == std::future_status::timeout;
  runtime::block_on(ssh_exec_collect(*other, "touch " + release, std::nullopt, 20s, false));
  for (auto& f : busy) EXPECT_EQ(f.get().exit_code, 0);
  runtime::block_on(ssh_exec_collect(*other, "rm -f " + release + " " + release + ".*", std::nullopt, 20s, false));
  ASSERT_TRUE(finished);
  EXPECT_EQ(*c.finished, -2);
  EXPECT_EQ(still_waiting, 6);
  EXPECT_EQ(remote_ps(*other, marker), "");
}

}  // namespace
}  // namespace quarn::ssh
