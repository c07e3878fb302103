// The detail reader, the signal command with its identity check and refusal of pids below 1,
// and the verdicts.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/modules/processes/process_detail.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::processes {
namespace {

std::string b64(std::string_view text) {
  return ssh::base64_encode(std::string(text));
}

// The records arrive in one text, and the ports come from the same join of SOCK, NET and FD as in
// the ports listing. Pid 501 holds inodes 7001 and 7002, both on port 80 (hex 0050). Inode 7003 on
// port 22 has no FD record, so that port is left out.
TEST(ProcessDetail, ReadsRecordsStatusCgroupAndPorts) {
  const std::string out =
      "CMD|" + b64("nginx: worker process  ") + "\nCWD|" + b64("/") + "\nEXE|" +
      b64("/usr/sbin/nginx") + "\nFDS|12\nSTART|" + b64("Thu Dec 17 10:00:00 2026") +
      "\nPARENT|500|" + b64("nginx\n") + "\n" + "ST|" + b64("Threads:\t1") + "\nST|" +
      b64("VmRSS:\t    4096 kB") + "\nST|" + b64("State:\tS (sleeping)") + "\nST|" + b64("nocolon") +
      "\nST|" + b64("VmSize:\t  10000 kB") + "\nST|" + b64("Other: x") + "\nCG|" +
      b64("1:name=systemd:/system.slice/nginx.service\n0::/system.slice/nginx.service\n") +
      "\nSOCK|" + b64("tcp   LISTEN 0      511          0.0.0.0:80        0.0.0.0:*") +
      "\nSOCK|" + b64("tcp LISTEN 0 511 [::]:80 [::]:*") + "\nSOCK|" +
      b64("tcp LISTEN 0 5 0.0.0.0:22 0.0.0.0:*") +
      "\nNET|tcp|00000000:0050|7001\nNET|tcp6|00000000000000000000000000000000:0050|7002\n"
      "NET|tcp|00000000:0016|7003\nFD|501|7001\nFD|501|7002\n"
      "PROC|501|" + b64("nginx\n") + "|" + b64("0::/system.slice/nginx.service\n") +
      "\nGONE|extra\n";
  auto d = parse_process_detail(out);
  EXPECT_FALSE(d.gone) << "only the record GONE itself counts";
  // The spaces at the end of the command line are dropped, while those between its words stay.
  EXPECT_EQ(d.command_line, "nginx: worker process");
  EXPECT_EQ(d.exe, "/usr/sbin/nginx");
  EXPECT_EQ(d.open_files, "12");
  EXPECT_EQ(d.started, "Thu Dec 17 10:00:00 2026");
  EXPECT_EQ(d.parent, "nginx (PID 500)");
  EXPECT_EQ(d.threads, "1");
  // A status value is what follows the colon, without the tabs and spaces around it. Status lines
  // without a colon or with an unknown key are passed over, and a key that did not arrive, such as
  // the swap size, leaves its field empty.
  EXPECT_EQ(d.vm_rss, "4096 kB");
  EXPECT_EQ(d.state, "S (sleeping)");
  EXPECT_EQ(d.vm_size, "10000 kB");
  EXPECT_EQ(d.vm_swap, "");
  EXPECT_EQ(d.unit, "nginx.service");
  EXPECT_EQ(d.ports, (std::vector<std::string>{"TCP 0.0.0.0:80", "TCP :::80"}))
      << "only the sockets the process holds";
  EXPECT_EQ(d.cwd, "/");

  // What a limited login gets: a "?" for the number of open files becomes empty, and a parent
  // whose name is unknown is shown by its pid alone.
  auto limited = parse_process_detail("CWD|\nFDS|?\nPARENT|77|\n");
  EXPECT_EQ(limited.open_files, "");
  EXPECT_EQ(limited.parent, "77");
  EXPECT_EQ(parse_process_detail("PARENT|\n").parent, "");
  EXPECT_TRUE(parse_process_detail("GONE\n").gone);
}

// The script writes the command line, folders and names in base64: what a process's owner put in
// them stays inside its field, whole.
TEST(ProcessDetail, OutsideTextStaysInItsField) {
  // Once decoded, each of these values holds lines that look like records. The reader must split
  // the output into records before it decodes, or GONE and the forged EXE and SOCK lines would
  // take effect.
  const std::string forged = "sleep 1\nGONE\nSOCK|" + b64("tcp LISTEN 0 511 0.0.0.0:443 0.0.0.0:*");
  const std::string folder = "/tmp/a\nEXE|" + b64("/forged");
  const std::string parent = "p\nGONE\n@@START x";
  auto d = parse_process_detail("CMD|" + b64(forged) + "\nCWD|" + b64(folder) + "\nEXE|" +
                                b64("/usr/bin/dash") + "\nPARENT|9|" + b64(parent + "\n") + "\n");
  EXPECT_FALSE(d.gone);
  EXPECT_EQ(d.command_line, forged);
  EXPECT_EQ(d.cwd, folder);
  EXPECT_EQ(d.exe, "/usr/bin/dash");
  // Line breaks inside the parent's name are kept; the one at the end is removed.
  EXPECT_EQ(d.parent, parent + " (PID 9)");
  EXPECT_TRUE(d.ports.empty());
}

// The identity check and the state check, run by /bin/sh on a child of this test whose short
// name holds line breaks and ") ": its stat record reads whole, so TERM reaches it (it once
// answered "already exited" while the process ran on) and a wrong start time stops the kill.
TEST(ProcessSignal, IdentityCheckReadsTheStatRecordWhole) {
  for (const char* name : {"a\n@@CG\n", "x) R 1 2 3\n4", "(p\n"}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child names itself and then sleeps until a signal ends it. The endless loop keeps it
    // from running on into the rest of the test.
    if (child == 0) {
      prctl(PR_SET_NAME, name);
      for (;;) pause();
    }
    std::string stat;
    // Until prctl has run, the child still has the name it inherited. The parent waits for the
    // first two characters of the new name, for at most 200 rounds of 10 ms, about two seconds.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in("/proc/" + std::to_string(child) + "/stat");
      stat.assign(std::istreambuf_iterator<char>(in), {});
      if (stat.find(std::string(name).substr(0, 2)) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The name stands in parentheses and may itself hold ") ", as "x) R 1 2 3" does. The last ") "
    // in the record is the real end of the name, because the fields after it are numbers and a
    // state letter.
    std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
    std::string field, ticks;
    // Counting starts at 3, the state, which is the first field after the name. Field 22 is the
    // start time in clock ticks, and ticks keeps the last field read.
    for (int i = 3; i <= 22 && fields >> field; ++i) ticks = field;
    // Standard error is joined to the output, so the refusal message can be compared too. The
    // first value is the status from pclose, zero when the script succeeded.
    auto run = [](const std::string& script) {
      std::string out;
      FILE* pipe = popen(("/bin/sh -c " + text::shell_single_quote(script) + " 2>&1").c_str(), "r");
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      return std::pair{pclose(pipe), out};
    };
    // A child waiting in pause() is in state S. Adding a digit to the ticks gives another start
    // time, as if the pid now belonged to a different process, and then no state is printed.
    EXPECT_EQ(run(process_state_command(child, ticks)).second, "S\n") << name;
    EXPECT_EQ(run(process_state_command(child, ticks + "1")).second, "") << name;
    // The refusal has to come before the good signal: the child must still be alive to show that
    // the wrong start time is what stopped the kill.
    auto refused = run(*signal_command(child, ticks + "1", ProcessSignal::term));
    EXPECT_NE(refused.first, 0) << name;
    EXPECT_EQ(refused.second, "Process " + std::to_string(child) + " has already exited.\n");
    auto sent = run(*signal_command(child, ticks, ProcessSignal::term));
    EXPECT_EQ(sent.first, 0) << name << sent.second;
    int status = 0;
    // waitpid collects the child and tells how it ended, which proves that TERM reached this
    // process and not just that the command returned zero.
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << name;
  }
}

TEST(ProcessSignal, CommandRefusesGroupPids) {
  // With no start time there is nothing to compare, so the command is a bare kill. A given start
  // time is put in as one quoted word, whatever it holds.
  EXPECT_EQ(signal_command(42, "", ProcessSignal::kill).value(), "kill -s KILL 42");
  EXPECT_NE(signal_command(7, "1'; rm -rf /", ProcessSignal::stop)->find("'1'\\''; rm -rf /'"),
            std::string::npos);
  // To kill, 0 means the caller's own process group, -1 every process it may signal, and other
  // negative numbers a group. Such pids are refused before a command is built.
  for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-42}, INT64_MIN})
    EXPECT_EQ(signal_command(pid, "", ProcessSignal::kill).error(), "Invalid process id.");
  // Signal names are matched in capitals and against a fixed set, so a real signal such as HUP is
  // refused.
  EXPECT_TRUE(parse_process_signal("CONT"));
  EXPECT_FALSE(parse_process_signal("term"));
  EXPECT_FALSE(parse_process_signal("HUP"));
}

TEST(ProcessSignal, SettledStatesAndVerdicts) {
  // A zombie has already ended and waits for its parent to collect it, so Z settles a TERM. T is
  // the stopped state: it settles a pause and leaves a resume open.
  EXPECT_TRUE(signal_settled(ProcessSignal::term, "Z"));
  EXPECT_FALSE(signal_settled(ProcessSignal::term, "S"));
  EXPECT_TRUE(signal_settled(ProcessSignal::stop, "T"));
  EXPECT_FALSE(signal_settled(ProcessSignal::cont, "T"));
  EXPECT_TRUE(signal_settled(ProcessSignal::cont, "S"));
  struct Case {
    ProcessSignal signal;
    const char* state;
    const char* level;
    const char* title;
    const char* message;
  };
  // An empty state means the process is gone, which is success for TERM but a warning for a pause
  // or a resume. "Z+" is judged as a zombie despite the added sign. D is a sleep that signals do
  // not interrupt, so a killed process can still be present in it, and the message names the
  // state.
  const Case cases[] = {
      {ProcessSignal::term, "", "success", "Process stopped", "app (PID 9)"},
      {ProcessSignal::term, "S", "warning", "Still running",
       "app (PID 9) received TERM but has not exited yet. It may be shutting down or ignoring the "
       "signal; use Force kill if it stays."},
      {ProcessSignal::kill, "Z+", "success", "Process killed", "app (PID 9)"},
      {ProcessSignal::kill, "D", "error", "Kill did not take effect",
       "app (PID 9) is still present (state D)."},
      {ProcessSignal::stop, "T", "success", "Process paused", "app (PID 9)"},
      {ProcessSignal::stop, "", "warning", "Pause did not take effect", "app (PID 9) state is gone."},
      {ProcessSignal::cont, "T", "success", "Process resumed", "app (PID 9)"},
      {ProcessSignal::cont, "", "warning", "Process has exited", "app (PID 9)"},
  };
  for (const auto& c : cases) {
    auto v = signal_verdict(c.signal, "app", 9, c.state);
    EXPECT_EQ(v.level, c.level) << signal_name(c.signal) << c.state;
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.message, c.message);
  }
}

}  // namespace
}  // namespace quarn::processes
