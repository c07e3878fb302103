// Session channels beyond a server's per-connection limit (the loopback server that allows two
// session channels per connection): terminals and commands go on further connections to the
// server, and when none can be made the refusal names the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ssh/exec.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::connect_or_fail;
using test::key_server;

store::Server limited_server() {
  return key_server("QUARN_TEST_KEY_USER", "QUARN_TEST_LIMITED_PORT");
}

// A login shell on a pseudo-terminal, as a terminal tab holds it.
// Kept alive by the caller: s.
Task<std::expected<Channel, std::string>> open_terminal(Session& s) {
  auto opening = open_channel_with_retry(s, ChannelUse::terminal);
  auto ch = co_await std::move(opening);
  if (!ch) co_return std::unexpected(ch.error().text);
  auto asking = ch->request_pty(PtyRequest{});
  auto pty = co_await std::move(asking);
  if (!pty) co_return std::unexpected(pty.error().text);
  auto starting = ch->request_shell();
  auto shell = co_await std::move(starting);
  if (!shell) co_return std::unexpected(shell.error().text);
  co_return std::move(*ch);
}

// Writes a line to the terminal and reads until `mark` has come.
// Kept alive by the caller: ch.
Task<bool> answers(Channel& ch, std::string line, std::string mark) {
  auto writing = ch.write(std::move(line));
  if (!co_await std::move(writing)) co_return false;
  std::string seen;
  while (seen.find(mark) == std::string::npos) {
    auto reading = ch.next();
    auto ev = co_await std::move(reading);
    if (!ev) co_return false;
    seen += ev->bytes;
  }
  co_return true;
}

TEST(ChannelOpenLoopback, TerminalsAndCommandsBeyondTheLimitGetFurtherConnections) {
  auto s = connect_or_fail(limited_server());
  std::vector<Channel> terminals;
  for (int i = 0; i < 5; ++i) {
    auto t = runtime::block_on(open_terminal(*s));
    ASSERT_TRUE(t) << "terminal " << i << ": " << t.error();
    terminals.push_back(std::move(*t));
  }
  for (int i = 0; i < 5; ++i) {
    const std::string mark = "term-" + std::to_string(i * 7);
    EXPECT_TRUE(runtime::block_on(answers(terminals[i],
                                          "echo term-$((" + std::to_string(i) + "*7))\n", mark)))
        << i;
  }
  // The first connection was left room by the terminals: beside them, commands at once (more
  // than it allows) all run, with the input each was given.
  std::vector<std::future<ExecOutput>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(runtime::spawn_future(ssh_exec_collect(
        *s, "sleep 0.2; cat", "input " + std::to_string(i) + "\n", 20s, false)));
  for (int i = 0; i < 4; ++i) {
    auto out = runs[i].get();
    EXPECT_EQ(out.stdout_text, "input " + std::to_string(i) + "\n") << out.stderr_text;
  }
  std::vector<std::shared_ptr<Session>> more;
  {
    std::lock_guard lock(s->more_mutex);
    more = s->more;
  }
  EXPECT_GE(more.size(), 2u);
  // Closing the session closes its further connections, and their terminals end.
  runtime::block_on(close_connection(*s));
  for (auto& further : more) EXPECT_TRUE(further->client->ended());
  for (auto& t : terminals) {
    auto drain = [&t]() -> Task<bool> {
      while (co_await t.next()) {
      }
      co_return true;
    };
    EXPECT_TRUE(runtime::block_on(drain()));
  }
}

TEST(ChannelOpenLoopback, WithoutAFurtherConnectionTheRefusalNamesTheLimit) {
  auto s = connect_or_fail(limited_server());
  s->connect_more = nullptr;
  std::vector<Channel> held;
  for (int i = 0; i < 2; ++i) {
    auto t = runtime::block_on(open_terminal(*s));
    ASSERT_TRUE(t) << t.error();
    held.push_back(std::move(*t));
  }
  auto third = runtime::block_on(open_terminal(*s));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), session_limit_text(2, 1));
  EXPECT_NE(third.error().find("MaxSessions"), std::string::npos);
  auto out = runtime::block_on(ssh_exec_collect(*s, "true", std::nullopt, 20s, false));
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_NE(out.stderr_text.find("limits its sessions (MaxSessions)"), std::string::npos)
      << out.stderr_text;
  // A closed terminal gives its room back.
  held.pop_back();
  auto again = runtime::block_on(ssh_exec_collect(*s, "echo back", std::nullopt, 20s, false));
  EXPECT_EQ(again.stdout_text, "back\n") << again.stderr_text;
}

}  // namespace
}  // namespace quarn::ssh
