#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <vector>

#include "core/ssh/exec.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::connect_or_fail;
using test::key_server;
using test::require_env;

Task<ExecOutput> run(std::shared_ptr<Session> s, std::string cmd,
                     std::optional<std::string> in = std::nullopt, std::chrono::seconds limit = 20s,
                     bool privileged = false) {
  co_return co_await ssh_exec_collect(*s, std::move(cmd), std::move(in), limit, privileged);
}

TEST(ExecLoopback, CollectsOutputErrorAndStatus) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto out = runtime::block_on(run(s, "echo out; echo err >&2; printf '\\377x'; exit 3"));
  EXPECT_EQ(out.stdout_text, "out\n\xEF\xBF\xBDx");
  EXPECT_EQ(out.stderr_text, "err\n");
  EXPECT_EQ(out.exit_code, 3);
}

// The exec request ends at a NUL, so the server ran the quoted text cut short; a command holding
// one is refused before it is sent, plain or wrapped for sudo, while a NUL in the input is data.
TEST(ExecLoopback, ACommandHoldingANulIsRefusedBeforeItIsSent) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  const std::string command = "echo " + text::shell_single_quote(std::string("a\0b", 3));
  for (bool privileged : {false, true}) {
    auto out = runtime::block_on(run(s, command, std::nullopt, 20s, privileged));
    EXPECT_EQ(out.stderr_text, "A value of this command holds a NUL character, which a server "
                               "command cannot carry.") << privileged;
    EXPECT_EQ(out.stdout_text, "");
    EXPECT_EQ(out.exit_code, -1);
  }
  auto input = runtime::block_on(run(s, "wc -c", std::string("a\0b", 3)));
  EXPECT_EQ(input.stdout_text, "3\n");
}

TEST(ExecLoopback, StdinReachesTheCommandAndEndsIt) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  std::string big(300000, 'x');
  auto out = runtime::block_on(run(s, "wc -c", big));
  EXPECT_EQ(out.stdout_text, "300000\n");
  // A command that never reads its input still ends normally.
  auto ignored = runtime::block_on(run(s, "echo done", big));
  EXPECT_EQ(ignored.stdout_text, "done\n");
  EXPECT_EQ(ignored.exit_code, 0);
}

TEST(ExecLoopback, TimeLimitKeepsEarlierOutput) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto out = runtime::block_on(run(s, "echo early; sleep 30", std::nullopt, 1s));
  EXPECT_EQ(out.stdout_text, "early\n");
  EXPECT_EQ(out.stderr_text, "Timed out after 1s");
  EXPECT_EQ(out.exit_code, -1);
}

// Out of time, the command is ended on the server, not only its channel: a command that prints
// nothing would run on. The processes it left outside its tree (an orphan that init took, one in
// a session of its own) go too, as root for a privileged run.
TEST(ExecLoopback, TimeLimitEndsTheCommandOnTheServer) {
  auto s = connect_or_fail(key_server("QUARN_TEST_NOPASSWD_USER"));
  auto count = [&](const std::string& marker) {
    // A whole line: the check's own command line holds the marker inside a longer one.
    auto out = runtime::block_on(run(s, "ps -eo args | grep -c -x -F -e '" + marker + "' || true"));
    return out.stdout_text;
  };
  for (const bool privileged : {false, true}) {
    SCOPED_TRACE(privileged);
    const std::string tag = std::to_string(::getpid()) + (privileged ? "2" : "1");
    const std::string orphan = "sleep 3601." + tag, own = "sleep 3602." + tag, child = "sleep 3603." + tag;
    auto out = runtime::block_on(run(s, "trap '' INT; (" + orphan + " &); setsid " + own + " & " + child,
                                     std::nullopt, 2s, privileged));
    EXPECT_EQ(out.stderr_text, "Timed out after 2s");
    EXPECT_EQ(count(orphan), "0\n");
    EXPECT_EQ(count(own), "0\n");
    EXPECT_EQ(count(child), "0\n");
  }
}

TEST(ExecLoopback, OutputPastItsBoundFailsAndEndsTheCommand) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  const OutputBound bound{1};
  const std::string sentence = "The server sent more than 1 MB; the command was stopped.";
  EXPECT_EQ(output_bound_text(bound), sentence);
  struct Case {
    const char* what;
    std::string command;
    std::optional<size_t> whole;  // the bytes of both streams when the answer is whole
  };
  const std::vector<Case> cases = {
      {"one byte under", "head -c 999999 /dev/zero", 999999},
      {"at the bound", "head -c 1000000 /dev/zero", 1000000},
      {"one byte over", "head -c 1000001 /dev/zero", std::nullopt},
      {"both streams at the bound", "head -c 600000 /dev/zero; head -c 400000 /dev/zero >&2",
       1000000},
      {"both streams one byte over", "head -c 600000 /dev/zero; head -c 400001 /dev/zero >&2",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = runtime::block_on(ssh_exec_collect(*s, c.command, std::nullopt, 20s, false, bound));
    if (c.whole) {
      EXPECT_EQ(out.exit_code, 0) << c.what;
      EXPECT_EQ(out.stdout_text.size() + out.stderr_text.size(), *c.whole) << c.what;
    } else {
      EXPECT_EQ(out.exit_code, -1) << c.what;
      EXPECT_EQ(out.stdout_text, "") << c.what;
      EXPECT_EQ(out.stderr_text, sentence) << c.what;
    }
    EXPECT_FALSE(out.cut) << c.what;
  }

  // An endless command is ended on the server, and a run that keeps what fits answers the bytes
  // up to the bound, marked cut. The tag tells this run's processes from any other's.
  const std::string tag = "quarn-bound-" + std::to_string(::getpid());
  for (const bool keep : {false, true}) {
    auto out = runtime::block_on(ssh_exec_collect(*s, "exec yes " + tag, std::nullopt, 20s, false,
                                                  OutputBound{1, keep}));
    EXPECT_EQ(out.exit_code, -1);
    EXPECT_EQ(out.cut, keep);
    if (keep) {
      ASSERT_EQ(out.stdout_text.size(), bound.bytes());
      EXPECT_TRUE(out.stdout_text.starts_with(tag + "\n" + tag + "\n"));
      EXPECT_EQ(out.stderr_text, "");
    } else {
      EXPECT_EQ(out.stderr_text, sentence);
    }
    // The pattern's bracket keeps the check's own command line from matching it.
    auto left = runtime::block_on(run(
        s, "n=0; while pgrep -f '[q]uarn-bound-" + std::to_string(::getpid()) +
               "' >/dev/null; do n=$((n + 1)); [ $n -lt 200 ] || exit 1; sleep 0.05; done"));
    EXPECT_EQ(left.exit_code, 0) << "the endless command still runs on the server";
  }
}

TEST(ExecLoopback, SignalGives143AndItsName) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto killed = runtime::block_on(run(s, "kill -KILL $$"));
  EXPECT_EQ(killed.exit_code, 143);
  EXPECT_TRUE(killed.stderr_text.ends_with("Killed by signal KILL")) << killed.stderr_text;
  auto custom = runtime::block_on(run(s, "kill -USR2 $$"));
  EXPECT_EQ(custom.exit_code, 143);
  EXPECT_TRUE(custom.stderr_text.ends_with("Killed by signal Custom(\"USR2\")"))
      << custom.stderr_text;
}

TEST(ExecLoopback, CommandsOverlapOnOneSessionWithinSixSlots) {
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER"));
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<ExecOutput>> runs;
  for (int i = 0; i < 12; ++i) runs.push_back(runtime::spawn_future(run(s, "sleep 1; echo ok")));
  for (auto& r : runs) EXPECT_EQ(r.get().stdout_text, "ok\n");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Six at a time: two waves, not twelve one after another, and not all twelve at once.
  EXPECT_GE(elapsed, 2s);
  EXPECT_LT(elapsed, 5s);
}

TEST(ExecLoopback, SessionLimitRefusalsAreRetried) {
  // This server allows two session channels per connection: six concurrent runs open channels
  // beyond that and must wait through the retries instead of failing. A refused attempt keeps
  // the input for the next one.
  auto s = connect_or_fail(key_server("QUARN_TEST_KEY_USER", "QUARN_TEST_LIMITED_PORT"));
  std::vector<std::future<ExecOutput>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(
        runtime::spawn_future(run(s, "sleep 0.3; cat", "input " + std::to_string(i) + "\n")));
  for (int i = 0; i < 4; ++i) {
    auto out = runs[i].get();
    EXPECT_EQ(out.stdout_text, "input " + std::to_string(i) + "\n") << out.stderr_text;
  }
}

struct PrivilegeCase {
  const char* user_var;
  SudoMode mode;
  bool with_password;
};

class PrivilegeLoopback : public ::testing::TestWithParam<PrivilegeCase> {};

TEST_P(PrivilegeLoopback, ProbeAndPrivilegedRun) {
  auto c = GetParam();
  // Signed in by password, the login password doubles as the sudo password; signed in by key
  // without a saved sudo password there is none.
  auto server = c.with_password ? test::password_server(c.user_var) : key_server(c.user_var);
  auto s = connect_or_fail(server,
                           c.with_password ? test::password_secrets() : secrets::ServerSecrets{});
  EXPECT_EQ(runtime::block_on(ssh_probe_privilege(*s)), c.mode);
  auto out = runtime::block_on(run(s, "id -u; cat", "input\n", 20s, true));
  if (c.mode == SudoMode::unavailable) {
    EXPECT_NE(out.exit_code, 0);
  } else {
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    // Runs as root, and the password never reaches the command's own input.
    EXPECT_EQ(out.stdout_text, "0\ninput\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PrivilegeLoopback,
    ::testing::Values(PrivilegeCase{"QUARN_TEST_ROOT_USER", SudoMode::root, false},
                      PrivilegeCase{"QUARN_TEST_NOPASSWD_USER", SudoMode::passwordless, false},
                      PrivilegeCase{"QUARN_TEST_SUDOPW_USER", SudoMode::password, true},
                      PrivilegeCase{"QUARN_TEST_NOSUDO_USER", SudoMode::unavailable, false},
                      // Signed in by password, sudo refuses the login: the password held for
                      // sudo makes no way to root.
                      PrivilegeCase{"QUARN_TEST_PASSWORD_USER", SudoMode::unavailable, true},
                      PrivilegeCase{"QUARN_TEST_NOSUDO_USER", SudoMode::unavailable, true}));

TEST(SudoLoopback, WrongSudoPasswordKeepsTheLevelAndSudosOwnWords) {
  auto s = connect_or_fail(test::password_server("QUARN_TEST_SUDOPW_USER"),
                           {require_env("QUARN_TEST_PASSWORD"), std::nullopt, "not-the-password"});
  EXPECT_EQ(runtime::block_on(ssh_probe_privilege(*s)), SudoMode::password);
  auto out = runtime::block_on(run(s, "id -u", std::nullopt, 20s, true));
  EXPECT_NE(out.exit_code, 0);
  EXPECT_NE(out.stderr_text.find("incorrect password"), std::string::npos) << out.stderr_text;
}

}  // namespace
}  // namespace quarn::ssh
