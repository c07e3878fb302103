// The detail reader, the signal command with its identity check and refusal of pids below 1,
// and the verdicts.
#include <gtest/gtest.h>

#include "core/modules/processes/process_detail.hpp"
#include "core/ssh/host_keys.hpp"

namespace quarn::processes {
namespace {

// Covers the way from looking at one process to signalling it: parse_process_detail reads tagged
// lines into fields, signal_command builds the shell command, and signal_settled and
// signal_verdict judge the state seen afterwards. Text that a process's owner controls travels in
// base64, while counts, status lines and ports are plain. The start ticks tie a signal to the
// process that was looked at, so that a reused pid isn't hit.
TEST(ProcessDetail, ReadsTagsStatusLinesCgroupAndPorts) {
  // The command line, folder, executable and parent name are encoded; the other tags hold plain
  // text. Status lines carry tabs and padding that must be trimmed, and a status line without a
  // colon, an unknown key or a junk port line is passed over.
  const std::string out =
      "@@CMD " + ssh::base64_encode("nginx: worker process  ") + "\n@@CWD " +
      ssh::base64_encode("/") + "\n@@EXE " + ssh::base64_encode("/usr/sbin/nginx") +
      "\n@@FDS 12\n@@START Thu Dec 17 10:00:00 2026\n@@PARENT 500 " + ssh::base64_encode("nginx") +
      "\n"
      "@@ST Threads:\t1\n@@ST VmRSS:\t    4096 kB\n@@ST State:\tS (sleeping)\n@@ST nocolon\n"
      "@@ST VmSize:\t  10000 kB\n@@ST Other: x\n"
      "@@CG 1:name=systemd:/system.slice/nginx.service\n@@CG 0::/system.slice/nginx.service\n"
      "@@PORT tcp   LISTEN 0      511          0.0.0.0:80        0.0.0.0:*    "
      "users:((\"nginx\",pid=501,fd=6))\n"
      "@@PORT tcp LISTEN 0 511 [::]:80 [::]:* users:((\"nginx\",pid=501,fd=7))\n@@PORT junk\n"
      "@@GONE extra\n";
  auto d = parse_process_detail(out);
  EXPECT_FALSE(d.gone) << "only the whole line @@GONE counts";
  // The two blanks at the end of the encoded text are trimmed after decoding.
  EXPECT_EQ(d.command_line, "nginx: worker process");
  EXPECT_EQ(d.exe, "/usr/sbin/nginx");
  EXPECT_EQ(d.open_files, "12");
  EXPECT_EQ(d.parent, "nginx (PID 500)");
  EXPECT_EQ(d.threads, "1");
  EXPECT_EQ(d.vm_rss, "4096 kB");
  EXPECT_EQ(d.state, "S (sleeping)");
  EXPECT_EQ(d.vm_size, "10000 kB");
  // No status line gave this key, so it stays empty and doesn't become 0.
  EXPECT_EQ(d.vm_swap, "");
  EXPECT_EQ(d.unit, "nginx.service");
  EXPECT_EQ(d.ports, (std::vector<std::string>{"TCP 0.0.0.0:80", "TCP :::80"}));

  EXPECT_EQ(d.cwd, "/");

  // A question mark as the file count reads as unknown and gives an empty field. A parent without
  // a name is shown by its pid alone.
  auto limited = parse_process_detail("@@CWD \n@@FDS ?\n@@PARENT 77 \n");
  EXPECT_EQ(limited.open_files, "");
  EXPECT_EQ(limited.parent, "77");
  EXPECT_EQ(parse_process_detail("@@PARENT \n").parent, "");
  EXPECT_TRUE(parse_process_detail("@@GONE\n").gone);
}

// The script writes the command line, folders and the parent's name in base64: what a process's
// owner put in them stays inside its field, whole.
TEST(ProcessDetail, OutsideTextStaysInItsField) {
  // The texts hold line breaks followed by real tags. Base64 has no @ sign or line break in its
  // alphabet, so a reader that looks for tags before decoding can't see them; decoding first would
  // end in a false gone or a false port.
  const std::string forged =
      "sleep 1\n@@GONE\n@@PORT tcp LISTEN 0 511 0.0.0.0:443 0.0.0.0:* users:((\"x\",pid=1,fd=3))";
  const std::string folder = "/tmp/a\n@@EXE /forged";
  const std::string parent = "p\n@@GONE";
  auto d = parse_process_detail("@@CMD " + ssh::base64_encode(forged) + "\n@@CWD " +
                                ssh::base64_encode(folder) + "\n@@EXE " +
                                ssh::base64_encode("/usr/bin/dash") + "\n@@PARENT 9 " +
                                ssh::base64_encode(parent) + "\n");
  EXPECT_FALSE(d.gone);
  EXPECT_EQ(d.command_line, forged);
  EXPECT_EQ(d.cwd, folder);
  EXPECT_EQ(d.exe, "/usr/bin/dash");
  EXPECT_EQ(d.parent, parent + " (PID 9)");
  EXPECT_TRUE(d.ports.empty());
}

TEST(ProcessSignal, CommandChecksIdentityAndRefusesGroupPids) {
  // The command name in stat may hold blanks and brackets, so awk cuts everything up to the last
  // closing bracket. Field 22, the start time, is then field 20. If it differs, the pid now
  // belongs to another process or to none, and the script exits with 3 before kill runs.
  auto checked = signal_command(42, "1234", ProcessSignal::term);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked,
            R"~(st=$(awk '{ sub(/^.*\) /, ""); print $20 }' /proc/42/stat 2>/dev/null); [ "$st" = '1234' ] || { echo 'Process 42 has already exited.' >&2; exit 3; }; kill -s TERM 42)~");
  // Without start ticks there is nothing to compare, so the command is a bare kill.
  EXPECT_EQ(signal_command(42, "", ProcessSignal::kill).value(), "kill -s KILL 42");
  // The quote inside the value is closed, escaped and opened again, so the shell sees one word to
  // compare and no second command.
  EXPECT_NE(signal_command(7, "1'; rm -rf /", ProcessSignal::stop)->find("'1'\\''; rm -rf /'"),
            std::string::npos);
  // For kill, 0 means the caller's own process group, -1 every process it may signal, and lower
  // numbers a whole group. They are refused before any command is built.
  for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-42}, INT64_MIN})
    EXPECT_EQ(signal_command(pid, "", ProcessSignal::kill).error(), "Invalid process id.");
  // Names must be in capitals and belong to the supported set, which is why HUP is refused too.
  EXPECT_TRUE(parse_process_signal("CONT"));
  EXPECT_FALSE(parse_process_signal("term"));
  EXPECT_FALSE(parse_process_signal("HUP"));
}

TEST(ProcessSignal, SettledStatesAndVerdicts) {
  // Z is a zombie: it has exited and only waits for its parent to collect it, so it counts as
  // ended. For cont, settled means no longer in state T.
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
  // An empty state means the process is gone: success for term, a warning for stop and cont. Z+
  // shows that flags may follow the state letter. A process that survives gives a warning after
  // term but an error after kill, which a process can't catch or ignore.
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
