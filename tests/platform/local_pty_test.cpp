#include "platform/local_pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace quarn::platform {
namespace {

// Reads until `mark` shows up in the output (or the shell ends).
std::string read_until(LocalPty& pty, const std::string& mark) {
  std::string seen;
  char buf[4096];
  while (seen.find(mark) == std::string::npos) {
    const long n = pty.read(buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

// Processes of the session that are not zombies (who reaps the orphans is not ours to decide).
int live_in_session(pid_t session) {
  const std::string command = "ps -o stat= --sid " + std::to_string(session);
  FILE* list = ::popen(command.c_str(), "r");
  int live = 0;
  char line[64];
  while (list && std::fgets(line, sizeof line, list))
    if (line[0] != 'Z') ++live;
  if (list) ::pclose(list);
  return live;
}

class LocalPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* shell = std::getenv("SHELL");
    saved_shell_ = shell ? shell : "";
    setenv("SHELL", "/bin/sh", 1);
  }
  void TearDown() override { setenv("SHELL", saved_shell_.c_str(), 1); }
  std::string saved_shell_;
};

TEST_F(LocalPtyTest, ShellEchoesResizesAndReportsItsExitCode) {
  auto pty = LocalPty::spawn(0, 0, "/tmp");
  ASSERT_TRUE(pty) << pty.error();
  auto& shell = **pty;
  ASSERT_TRUE(shell.write("stty size; echo \"T=$TERM C=$COLORTERM D=$(pwd)\"\n"));
  auto first = read_until(shell, "D=/tmp");
  EXPECT_NE(first.find("1 1"), std::string::npos) << first;
  EXPECT_NE(first.find("T=xterm-256color C=truecolor"), std::string::npos) << first;

  ASSERT_TRUE(shell.resize(100, 30));
  ASSERT_TRUE(shell.write("stty size; exit 4\n"));
  EXPECT_NE(read_until(shell, "\x01").find("30 100"), std::string::npos);
  EXPECT_EQ(shell.wait_exit(), 4);
}

TEST_F(LocalPtyTest, HangUpEndsTheShellAndWhatItStartedEvenWhenTheyIgnoreIt) {
  auto pty = LocalPty::spawn(80, 24, std::nullopt);
  ASSERT_TRUE(pty) << pty.error();
  auto& shell = **pty;
  // A child that ignores SIGHUP: only the SIGKILL that follows ends it.
  ASSERT_TRUE(shell.write("trap '' HUP; sleep 600 & echo started\n"));
  read_until(shell, "started");
  shell.hang_up();
  read_until(shell, "\x01");  // ends when every holder of the terminal is gone
  EXPECT_EQ(shell.wait_exit(), std::nullopt);
  // Job control gives the background job a process group of its own; it shares the session.
  EXPECT_EQ(live_in_session(shell.pid()), 0);
}

}  // namespace
}  // namespace quarn::platform
