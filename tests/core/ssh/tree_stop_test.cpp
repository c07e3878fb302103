#include "core/ssh/tree_stop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/shell_quote.hpp"

namespace quarn::ssh {
namespace {

int run_status(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tagged shell keeps what the command gets and gives: its input, its exit status, an `exec`
// inside it, and its standard error apart unless merged.
TEST(TaggedCommand, KeepsInputStatusAndStreams) {
  const std::string tag = new_run_tag();
  ASSERT_EQ(tag.size(), 12u);
  EXPECT_NE(tag, new_run_tag());
  struct Case {
    const char* what;
    std::string command;
    std::string around;  // "{}" stands for the line
    int status;
  };
  const Case cases[] = {
      {"status", "exit 7", "{}", 7},
      {"exec", "exec sh -c 'exit 5'", "{}", 5},
      {"input", "read x; [ \"$x\" = 'a b' ]", "printf 'a b\\n' | {}", 0},
      {"quotes", "[ \"$(printf '%s' \"it's\")\" = \"it's\" ]", "{}", 0},
      {"stderr apart", "echo e >&2", "[ \"$({} 2>/dev/null)\" = '' ]", 0},
  };
  for (const auto& c : cases) {
    std::string around = c.around;
    // As a login shell gets it: one command text.
    around.replace(around.find("{}"), 2, "sh -c " + text::shell_single_quote(tagged_command_line(c.command, tag)));
    EXPECT_EQ(run_status(around), c.status) << c.what;
  }
  EXPECT_EQ(run_status("[ \"$(sh -c " + text::shell_single_quote(tagged_command_line("echo e >&2", tag, true)) +
                       " 2>/dev/null)\" = e ]"),
            0);
}

// Whether a process whose command line holds `mark` runs on this machine.
bool running(const std::string& mark) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string run_output(const std::string& line) {
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  return out;
}

// The stop, run here on runs started here (each in a session of its own, as sshd starts a
// command): the run's shell, what it started, the orphan it left to init, a child in a session of
// its own and a run that ignores INT and TERM all end; the process above the tagged shell, and
// another run, do not.
TEST(TreeStop, EndsTheWholeRunAndNothingElse) {
  const std::string tag = new_run_tag(), other = new_run_tag();
  const std::string mark = "quarn-stop-test-" + tag;
  const std::string loop = "while :; do sleep 1; done";
  const std::string command = "trap '' INT TERM; (sh -c '" + loop + "' " + mark + "-orphan &); setsid sh -c '" +
                              loop + "' " + mark + "-session & sh -c '" + loop + "' " + mark + "-child";
  // The parent shell stays after the tagged one ends: it is above the run.
  const std::string parent = "setsid sh -c " +
                             text::shell_single_quote("(" + tagged_command_line(command, tag) + "); exec sh -c '" + loop +
                                                      "' " + mark + "-parent") +
                             " >/dev/null 2>&1 &";
  ASSERT_EQ(run_status(parent), 0);
  ASSERT_EQ(run_status("setsid sh -c " +
                       text::shell_single_quote(tagged_command_line("sh -c '" + loop + "' " + mark + "-other", other)) +
                       " >/dev/null 2>&1 &"),
            0);
  for (int i = 0; i < 200 && !(running(mark + "-child") && running(mark + "-other")); ++i) ::usleep(20000);
  ASSERT_TRUE(running(mark + "-orphan") && running(mark + "-session") && running(mark + "-child"));

  EXPECT_EQ(run_output("setsid sh -c " + text::shell_single_quote(run_stop_script(tag))), "QUARN_STOPPED\n");
  for (const char* gone : {"-orphan", "-session", "-child"}) EXPECT_FALSE(running(mark + gone)) << gone;
  for (int i = 0; i < 200 && !running(mark + "-parent"); ++i) ::usleep(20000);
  EXPECT_TRUE(running(mark + "-parent"));
  EXPECT_TRUE(running(mark + "-other"));

  // A tag with no run left: nothing to do, and said so at once.
  EXPECT_EQ(run_output("setsid sh -c " + text::shell_single_quote(run_stop_script(tag))), "QUARN_STOPPED\n");
  EXPECT_EQ(run_output("setsid sh -c " + text::shell_single_quote(run_stop_script(other))), "QUARN_STOPPED\n");
  EXPECT_FALSE(running(mark + "-other"));
  // The parent is this test's own: ended by its process id.
  run_status("for f in /proc/[0-9]*/cmdline; do grep -q -x -z -F -e " +
             text::shell_single_quote(mark + "-parent") +
             " \"$f\" 2>/dev/null && p=${f#/proc/} && kill ${p%/cmdline}; done; true");
}

}  // namespace
}  // namespace quarn::ssh
