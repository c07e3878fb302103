#include "core/ssh/tree_stop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/store/atomic_file.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/login_shell_scripts.hpp"

namespace quarn::ssh {
namespace {

int run_status(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run_output(const std::string& line) {
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  return out;
}

// A launch as a login shell runs it: the line as that shell's command text, the head and the
// caller's data on its standard input.
std::string launched(const ShellLaunch& launch, const std::string& login_shell = "sh", const std::string& data = "") {
  return "printf '%s' " + text::shell_single_quote(launch.stdin_head + data) + " | " + login_shell + " -c " +
         text::shell_single_quote(launch.line);
}

// The tagged shell keeps what the command gets and gives: its input, its exit status, an `exec`
// inside it, and its standard error apart unless merged; in both forms of the launch.
TEST(TaggedCommand, KeepsInputStatusAndStreams) {
  const std::string tag = new_run_tag();
  ASSERT_EQ(tag.size(), 12u);
  EXPECT_NE(tag, new_run_tag());
  struct Case {
    const char* what;
    std::string command;
    std::string around;  // "{}" stands for the run
    int status;
  };
  const Case cases[] = {
      {"status", "exit 7", "{}", 7},
      {"exec", "exec sh -c 'exit 5'", "{}", 5},
      {"quotes", "[ \"$(printf '%s' \"it's\")\" = \"it's\" ]", "{}", 0},
      {"no input left", "! read -r x", "{}", 0},
      {"positional", "[ $# = 0 ]", "{}", 0},
      {"tag exported", "[ \"$(sh -c 'printf %s \"$QUARN_RUN_TAG\"')\" = " + tag + " ]", "{}", 0},
      {"stderr apart", "echo e >&2", "[ \"$({} 2>/dev/null)\" = '' ]", 0},
  };
  for (const bool data_follows : {false, true}) {
    const ShellLaunch launch_of_exit = sh_launch("exit 0", tag, false, data_follows);
    EXPECT_EQ(launch_of_exit.stdin_head.empty(), data_follows);
    for (const auto& c : cases) {
      std::string around = c.around;
      around.replace(around.find("{}"), 2, launched(sh_launch(c.command, tag, false, data_follows)));
      EXPECT_EQ(run_status(around), c.status) << c.what << (data_follows ? " (data follows)" : "");
    }
    EXPECT_EQ(run_status("[ \"$(" + launched(sh_launch("echo e >&2", tag, true, data_follows)) + " 2>/dev/null)\" = e ]"),
              0);
  }
  // The caller's data reaches the script whole after the head, and a script that leaves it is not
  // run on past its end.
  EXPECT_EQ(run_output(launched(sh_launch("read -r x; printf '<%s>' \"$x\"; cat", tag, false, true), "sh",
                                "a b\nrest\n")),
            "<a b>rest\n");
}

// The scripts the program sends hold every character a login shell could read for its own: they
// reach /bin/sh byte for byte under each login shell that real servers give their users.
TEST(ShellLaunch, EveryLoginShellRunsTheScriptByteForByte) {
  const std::string tag = new_run_tag();
  int shells = 0;
  for (const std::string shell : {"bash", "dash", "busybox sh", "zsh", "fish", "tcsh"}) {
    const std::string program = shell.substr(0, shell.find(' '));
    if (run_status("command -v " + program + " >/dev/null") != 0) {
      ADD_FAILURE() << program << " is not installed (scripts/packages.txt lists it)";
      continue;
    }
    ++shells;
    for (const bool data_follows : {false, true})
      for (const auto& c : test::login_shell_scripts()) {
        // The base64 of the large script would pass the longest argument a server takes.
        if (data_follows && c.script.size() > kLongestLaunchLine * 3 / 4 - 200) {
          EXPECT_GT(sh_launch(c.script, tag, false, true).line.size(), kLongestLaunchLine);
          continue;
        }
        const ShellLaunch launch = sh_launch(c.script, tag, false, data_follows);
        for (const char ch : launch.line) EXPECT_TRUE(ch != '\\' && ch != '!' && ch != '\n') << c.what;
        EXPECT_EQ(run_output(launched(launch, shell)), c.printed)
            << c.what << " under " << shell << (data_follows ? " (data follows)" : "");
      }
  }
  EXPECT_EQ(shells, 6);
}

// Whether a process whose command line holds `mark` runs on this machine. A process may end
// between its folder's listing and the read of its command line: its read then fails, and it is
// not running.
bool running(const std::string& mark) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto line = store::read_file(entry.path() / "cmdline");
    if (line && line->find(mark) != std::string::npos) return true;
  }
  return false;
}

// The stop, run here on runs started here (each in a session of its own, as sshd starts a
// command): the run's shell, what it started, the orphan it left to init, a child in a session of
// its own and a run that ignores INT and TERM all end; the process above the tagged shell, and
// another run (launched with data to follow, so found by its environment alone), do not, until
// its own stop.
TEST(TreeStop, EndsTheWholeRunAndNothingElse) {
  const std::string tag = new_run_tag(), other = new_run_tag();
  const std::string mark = "quarn-stop-test-" + tag;
  const std::string loop = "while :; do sleep 1; done";
  const std::string command = "trap '' INT TERM; (sh -c '" + loop + "' " + mark + "-orphan &); setsid sh -c '" +
                              loop + "' " + mark + "-session & sh -c '" + loop + "' " + mark + "-child";
  // The parent shell stays after the tagged one ends: it is above the run.
  const std::string parent = "setsid sh -c " +
                             text::shell_single_quote("(" + launched(sh_launch(command, tag)) + "); exec sh -c '" + loop +
                                                      "' " + mark + "-parent") +
                             " >/dev/null 2>&1 &";
  ASSERT_EQ(run_status(parent), 0);
  ASSERT_EQ(run_status("setsid sh -c " +
                       text::shell_single_quote(launched(sh_launch("sh -c '" + loop + "' " + mark + "-other", other, false, true))) +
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
