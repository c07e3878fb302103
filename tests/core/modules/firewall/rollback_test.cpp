// The server-side rollback's scripts and the outcome record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "core/modules/firewall/apply_outcome.hpp"
#include "core/modules/firewall/guarded_apply.hpp"
#include "core/modules/firewall/marker_sections.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/changes/change_marker.hpp"
#include "core/modules/changes/rollback_waiter.hpp"
#include "tests/support/scratch_server.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// The text between the undo.sh here-document markers.
std::string undo_text(const std::string& arm) {
  const auto start = arm.find("<<QUARN_UNDO\n");
  const auto end = arm.find("\nQUARN_UNDO\n");
  return arm.substr(start + 13, end - start - 13);
}

TEST(FirewallRollback, IdsAndPaths) {
  const auto id = new_rollback_id();
  EXPECT_EQ(id.size(), 10u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(new_rollback_id(), id);
  EXPECT_TRUE(valid_rollback_id(std::string(32, 'a')));
  for (std::string bad : {std::string(), std::string(33, 'a'), std::string("ab-cd"), std::string("../x"),
                          std::string("a b")})
    EXPECT_FALSE(valid_rollback_id(bad)) << bad;
  EXPECT_EQ(rollback_dir("abc"), "/var/lib/quarn/fw-rollback/abc");
  EXPECT_EQ(rollback_unit("abc"), "quarn-fw-rollback-abc");
}

TEST(FirewallRollback, ArmScriptForUfw) {
  const auto arm = rollback_arm_script("0123456789", false, true);
  EXPECT_TRUE(arm.starts_with("set -e\n"));
  EXPECT_NE(arm.find("d='/var/lib/quarn/fw-rollback/0123456789'; K=.quarn-rollback-0123456789\n"), std::string::npos);
  EXPECT_NE(arm.find("R=/etc/ufw; [ -f \"$R/user.rules\" ] || R=/lib/ufw\n"), std::string::npos);
  // The timer fires on time, not up to a minute late; the boot hook schedules it as it does a
  // folder that a restart left.
  // The one waiter of every rollback, under the unit name that servers armed by an older Quarn have.
  EXPECT_NE(arm.find("  qc_wait \"quarn-fw-rollback-${1##*/}\" \"$2\" \"$1/undo.sh\" \"$1/pid\" \"Quarn firewall rollback\"\n"),
            std::string::npos);
  EXPECT_NE(arm.find(changes::kRollbackWaiter), std::string::npos);
  EXPECT_NE(std::string(changes::kRollbackWaiter)
                .find("systemd-run --quiet --on-active=\"$2\" --timer-property=AccuracySec=1s --unit=\"$1\" "
                      "--description=\"$5\" /bin/sh \"$3\""),
            std::string::npos);
  EXPECT_TRUE(arm.ends_with("qfw_hook\n/bin/sh /var/lib/quarn/fw-rollback-boot.sh \"$d\" 60\n"
                            "echo QUARN_ROLLBACK_ARMED\n"));
  const auto undo = undo_text(arm);
  // Filled in while undo.sh is written: the concrete folder, rules folder and copies' prefix;
  // escaped: the rest. The copies go back by renames only.
  EXPECT_TRUE(undo.starts_with("#!/bin/sh\n"
                               "PATH=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\"; export PATH\n"
                               "d=\"$d\"; R=\"$R\"; K=\"$K\"\nqc_keep() {\n"))
      << undo;
  EXPECT_TRUE(undo.ends_with(
      "date > \"\\$d/started\" 2>/dev/null\n"
      "{ qc_put \"\\$R/\\$K-user.rules\" \"\\$R/user.rules\" && qc_put \"\\$R/\\$K-user6.rules\" \"\\$R/user6.rules\" &&\n"
      "  qc_put \"/etc/default/\\$K-ufw\" /etc/default/ufw && qc_put \"/etc/ufw/\\$K-ufw.conf\" /etc/ufw/ufw.conf; } || qfw_unfinished\n"
      "ufw --force enable; ufw reload\n"
      "mv -- \"\\$d/started\" \"\\$d/fired\" 2>/dev/null || printf '' 2>/dev/null > \"\\$d/fired\" || "
      "printf '' 2>/dev/null > \"/run/quarn-fw-rollback-\\${d##*/}.fired\"\n"
      "date 2>/dev/null > \"\\$d/fired\""))
      << undo;
  EXPECT_EQ(undo.find("cp ", undo.find("date > ")), std::string::npos) << undo;
  EXPECT_NE(arm.find("qc_keep \"$R/user.rules\" \"$R/$K-user.rules\"; qc_keep \"$R/user6.rules\" \"$R/$K-user6.rules\"\n"),
            std::string::npos);
  // The claim's file is made last, once undo.sh is whole, before the timer.
  EXPECT_LT(arm.find("chmod 700 \"$d/undo.sh\"\n: > \"$d/armed\"\n"), arm.find("qfw_hook\n/bin/sh"));
  EXPECT_NE(undo_text(rollback_arm_script("a", false, false)).find("\nufw --force disable\n"),
            std::string::npos);
}

TEST(FirewallRollback, ArmScriptForFirewalldRestoresOnlyFromACopy) {
  const auto on = undo_text(rollback_arm_script("a", true, true));
  EXPECT_NE(on.find("qc_put \"/etc/\\$K-firewalld\" /etc/firewalld || qfw_unfinished\n"
                    "firewall-cmd --reload || systemctl restart firewalld\n"),
            std::string::npos)
      << on;
  EXPECT_NE(undo_text(rollback_arm_script("a", true, false)).find("\nsystemctl disable --now firewalld\n"),
            std::string::npos);
  EXPECT_NE(rollback_arm_script("a", true, true).find("qc_keep /etc/firewalld \"/etc/$K-firewalld\"\n"),
            std::string::npos);
}

// The cancel script run on a scratch folder: the claim decides between cancel and restore, and a
// claim that fails for another reason (a stand-in `mv` fails here) is told, with the rollback
// left to run.
TEST(FirewallRollback, CancelClaimsTheFolderOrWaitsForTheRestore) {
  const auto base = std::filesystem::temp_directory_path() / ("quarn-rb-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  struct Case {
    std::string what;
    std::vector<std::string> files;  // made in the folder before the cancel; "-" for no folder
    std::string before;              // shell lines in front of the cancel
    std::string marker;
    int status;
    bool kept;
  };
  const Case cases[] = {
      {"armed, nothing begun", {"armed"}, "", "QUARN_ROLLBACK_CANCELLED", 0, false},
      {"restore finished", {"fired"}, "", "QUARN_ROLLBACK_FIRED", 0, false},
      {"claimed by an older Quarn's restore", {"claim/", "started", "fired"}, "", "QUARN_ROLLBACK_FIRED", 0, false},
      {"folder already gone", {"-"}, "", "QUARN_ROLLBACK_CANCELLED", 0, false},
      {"the arm failed before the end", {"ends"}, "", "QUARN_ROLLBACK_CANCELLED", 0, false},
      {"the claim fails for another reason", {"armed"},
       "mv() { echo \"mv: cannot move: Input/output error\" >&2; return 1; }\n",
       "QUARN_ROLLBACK_UNKNOWN|mv: cannot move: Input/output error\n", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = base / "b0";
    std::filesystem::remove_all(base);
    if (c.files.empty() || c.files[0] != "-") std::filesystem::create_directories(dir);
    for (const auto& f : c.files) {
      if (f == "-") continue;
      if (f.ends_with('/')) std::filesystem::create_directories(dir / f);
      else std::ofstream(dir / f) << "x\n";
    }
    std::string script = c.before + rollback_cancel_script("b0");
    for (size_t at; (at = script.find("/var/lib/quarn/fw-rollback")) != std::string::npos;)
      script.replace(at, 26, base.string());
    std::ofstream(base.string() + ".sh") << script;
    const std::string command = "sh " + base.string() + ".sh > " + base.string() + ".out 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), c.status);
    std::ifstream in(base.string() + ".out");
    const std::string out((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(out.find(c.marker), std::string::npos) << out;
    EXPECT_EQ(std::filesystem::exists(dir / "armed"), c.kept);
    EXPECT_EQ(std::filesystem::exists(dir), c.kept);
  }
  std::filesystem::remove_all(base);
  std::filesystem::remove(base.string() + ".sh");
  std::filesystem::remove(base.string() + ".out");

  // What the change's answer then says of the rollback: that the server could not tell, never
  // that it cancelled or restored.
  EXPECT_EQ(cancel_failure_text({"QUARN_ROLLBACK_UNKNOWN|mv: cannot move: Input/output error\n", "", 1}),
            "the server could not tell whether its restore had begun, so the restore stays armed: mv: "
            "cannot move: Input/output error");
  EXPECT_EQ(cancel_failure_text({"x QUARN_ROLLBACK_UNKNOWN|y\n", "Connection lost", -1}), "Connection lost");
}

std::string run_sh(const std::string& script) {
  const auto base = std::filesystem::temp_directory_path() / ("quarn-sh-" + std::to_string(::getpid()));
  std::ofstream(base.string() + ".sh") << script;
  const std::string command = "sh " + base.string() + ".sh > " + base.string() + ".out 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(base.string() + ".out");
  std::string out((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(base.string() + ".sh");
  std::filesystem::remove(base.string() + ".out");
  return std::to_string(WEXITSTATUS(status)) + ":" + out;
}

std::string in_folder(std::string script, const std::filesystem::path& base) {
  for (size_t at; (at = script.find("/var/lib/quarn/fw-rollback")) != std::string::npos;)
    script.replace(at, 26, base.string());
  return script;
}

// Shell lines that step the wall clock as `date +%s` shows it by the given seconds.
std::string clock_stepped(long seconds) {
  return "\ndate() { if [ \"$1\" = +%s ]; then echo $(( $(command date +%s) + " + std::to_string(seconds) +
         " )); else command date \"$@\"; fi; }";
}

// The end 42 s ahead on this boot's clock, as the arm keeps it.
const std::string kThisBoot42 =
    "echo \"$(cat /proc/sys/kernel/random/boot_id) $(( $(cut -d. -f1 /proc/uptime) + 42 ))\" > r1/ends.up";

// A waiter stand-in with its start time, as this version's arm keeps it.
const std::string kWaiter =
    "sleep 30 & echo $! > r1/pid; sed 's/^.*) //' /proc/$!/stat | cut -d' ' -f20 > r1/pid.start; ";

// The arm refuses before it makes anything while another rollback waits for its timer or runs;
// so does every unguarded change, through the same check in front of its command.
TEST(FirewallRollback, ArmAndUnguardedChangesRefuseWhileAnotherRollbackIsPending) {
  const auto arm = rollback_arm_script("0123456789", false, true);
  const auto check = arm.find("if qfw_pending; then exit 3; fi\n");
  ASSERT_NE(check, std::string::npos);
  EXPECT_LT(check, arm.find("mkdir -p \"$d\""));
  EXPECT_NE(arm.find("printf '%s\\n' \"$(( $(date +%s) + 60 ))\" > \"$d/ends\"\n"), std::string::npos);
  EXPECT_TRUE(rollback_pending_check().ends_with("if qfw_pending; then exit 3; fi\n"));

  // The waiter's process stands for a live timer here (no systemd unit has these names).
  const auto base = std::filesystem::temp_directory_path() / ("quarn-pend-" + std::to_string(::getpid()));
  struct Case {
    std::string what;
    std::string setup;  // shell lines run in the folder of rollback "r1" before the check
    std::string want;
  };
  const Case cases[] = {
      {"no rollback folder at all", "rm -rf \"$b\"", "0:done\n"},
      {"a waiter still waits", "sleep 30 & echo $! > r1/pid; echo $(( $(date +%s) + 42 )) > r1/ends",
       "3:QUARN_ROLLBACK_BUSY|r1|4"},
      {"the clock is behind: its end a day away",
       "sleep 30 & echo $! > r1/pid; echo $(( $(date +%s) + 100000 )) > r1/ends",
       "3:QUARN_ROLLBACK_BUSY|r1|60\n"},
      {"the restore has fired", "sleep 30 & echo $! > r1/pid; date > r1/fired", "0:done\n"},
      // This boot's clock counts, which no step of the wall clock moves.
      {"armed on this boot's clock, the wall clock a day ahead",
       kWaiter + "echo $(( $(date +%s) + 42 )) > r1/ends; " + kThisBoot42 + clock_stepped(86400),
       "3:QUARN_ROLLBACK_BUSY|r1|4"},
      {"armed on this boot's clock, the wall clock a day behind",
       kWaiter + "echo $(( $(date +%s) + 42 )) > r1/ends; " + kThisBoot42 + clock_stepped(-86400),
       "3:QUARN_ROLLBACK_BUSY|r1|4"},
      {"armed in another boot: the wall clock's end",
       "sleep 30 & echo $! > r1/pid; echo $(( $(date +%s) + 42 )) > r1/ends; echo \"other-boot 5\" > r1/ends.up",
       "3:QUARN_ROLLBACK_BUSY|r1|4"},
      {"left by a reboot: its waiter is gone", "sh -c 'exit 0' & p=$!; wait $p; echo $p > r1/pid", "0:done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "r1");
    // The check runs in a subshell, so that the waiter stand-in can be ended afterwards.
    const auto out = run_sh("b=" + base.string() + "; cd \"$b\"; " + c.setup + "\n( " +
                            in_folder(rollback_pending_check(), base) + "echo done ); rc=$?\n" +
                            "[ -f \"$b/r1/pid\" ] && kill \"$(cat \"$b/r1/pid\")\" 2>/dev/null\nexit $rc\n");
    EXPECT_TRUE(out.starts_with(c.want)) << out;
  }
  std::filesystem::remove_all(base);

  EXPECT_EQ(pending_rollback_seconds("x\nQUARN_ROLLBACK_BUSY|ab|42\n"), 42);
  EXPECT_EQ(pending_rollback_seconds("QUARN_ROLLBACK_BUSY|ab|-3\n"), -3);
  EXPECT_EQ(pending_rollback_seconds("QUARN_ROLLBACK_ARMED\n"), std::nullopt);
  EXPECT_TRUE(rollback_pending_text(42, true).starts_with(
      "A rollback of an earlier firewall change is pending on this server until "));
  EXPECT_TRUE(rollback_pending_text(42, true).ends_with(
      " (in 42 s). No other firewall change can be made before it has run."));
  EXPECT_EQ(rollback_pending_text(0, true),
            "A rollback of an earlier firewall change is running on this server now. No other "
            "firewall change can be made before it has finished; try again in a few seconds.");
  // The restart, the jail save, the installs and the SSH changes are no firewall changes.
  EXPECT_TRUE(rollback_pending_text(42, false).ends_with(
      " (in 42 s). No change that can cut SSH can be made before it has run."));
  EXPECT_EQ(rollback_pending_text(0, false),
            "A rollback of an earlier firewall change is running on this server now. No change "
            "that can cut SSH can be made before it has finished; try again in a few seconds.");
  // A time more than a day away is given with its date.
  EXPECT_EQ(local_clock_in(60).size(), 8u);
  const auto far = local_clock_in(30 * 86400);
  EXPECT_EQ(far.size(), 19u) << far;
  EXPECT_EQ(far[4], '-');
  EXPECT_EQ(far[10], ' ');
}

// A firewalld rollback puts back what was live, not only /etc/firewalld: the arm lists what the
// running zones have beyond the saved ones and the other way round, and the restore replays it
// after its reload, removals first.
TEST(FirewallRollback, FirewalldRollbackRestoresTheRunningConfiguration) {
  const auto arm = rollback_arm_script("a", true, true);
  const auto from = arm.find("  awk -v T=");
  const auto to = arm.find("> \"$d/runtime-diff\"");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_LT(arm.find("firewall-cmd --permanent --list-all-zones > \"$d/permanent.txt\""), from);
  EXPECT_EQ(rollback_arm_script("a", true, false).find("runtime-diff"), std::string::npos);

  const auto base = std::filesystem::temp_directory_path() / ("quarn-fwd-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  const auto sections = section_map(test::read_fixture("firewall/state_firewalld_runtime_only.txt"));
  std::ofstream(base / "permanent.txt") << section_body(sections, "FWD_PERMANENT") << "\n";
  std::ofstream(base / "runtime.txt") << section_body(sections, "FWD_ZONES") << "\n";
  const auto diff = run_sh("d=" + base.string() + "\n" + arm.substr(from, to - from) + "\n");
  EXPECT_EQ(diff,
            "0:+\tpublic\tservice\tssh\n"
            "+\tpublic\tport\t8080/tcp\n"
            "+\tpublic\trich-rule\trule family=\"ipv4\" source address=\"198.51.100.7\" service name=\"http\" accept\n"
            "-\tdrop\tsource\t192.0.2.0/24\n");

  // The restore's replay, with a firewall-cmd that writes down what it is asked.
  std::ofstream(base / "runtime-diff") << diff.substr(2);
  std::filesystem::create_directories(base / "bin");
  std::ofstream(base / "bin/firewall-cmd") << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done >> " << (base / "calls").string() << "\necho >> " << (base / "calls").string() << "\n";
  std::filesystem::permissions(base / "bin/firewall-cmd", std::filesystem::perms::owner_all);
  std::string undo = undo_text(arm);
  for (size_t at; (at = undo.find("\\$")) != std::string::npos;) undo.replace(at, 2, "$");
  const auto replay = undo.find("\nif [ -s \"$d/runtime-diff\" ]");
  ASSERT_NE(replay, std::string::npos) << undo;
  EXPECT_LT(undo.find("firewall-cmd --reload || systemctl restart firewalld"), replay);
  run_sh("PATH=" + (base / "bin").string() + ":$PATH; d=" + base.string() + "\n" +
         undo.substr(replay, undo.find("\nmv -- \"$d/started\" \"$d/fired\"") - replay) + "\n");
  std::ifstream in(base / "calls");
  const std::string calls((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(calls,
            "[--zone=drop][--remove-source=192.0.2.0/24]\n"
            "[--zone=public][--add-service=ssh]\n"
            "[--zone=public][--add-port=8080/tcp]\n"
            "[--zone=public][--add-rich-rule=rule family=\"ipv4\" source address=\"198.51.100.7\" service name=\"http\" accept]\n");
  std::filesystem::remove_all(base);
}

TEST(FirewallRollback, OutcomeJson) {
  EXPECT_EQ(outcome_to_json(ApplyOutcome::reverting("T", "R", "ab", 42)).dump(),
            R"({"kind":"reverting","title":"T","reason":"R","rollbackId":"ab","deadline":42})");
  EXPECT_EQ(outcome_to_json(ApplyOutcome::reverted("M")).dump(), R"({"kind":"reverted","message":"M"})");
  EXPECT_EQ(outcome_to_json(ApplyOutcome::lockout("T", "R")).dump(), R"({"kind":"lockout","title":"T","reason":"R"})");
  EXPECT_EQ(outcome_to_json(ApplyOutcome::lockout("T", "R", "firewalldAllowSsh")).dump(),
            R"({"kind":"lockout","title":"T","reason":"R","offer":"firewalldAllowSsh"})");
  EXPECT_EQ(outcome_to_json(ApplyOutcome::done("T", "M")).dump(), R"({"kind":"done","title":"T","message":"M"})");
}

// A change's claim on the server's marker goes with the arm, and its restore releases it.
TEST(FirewallRollback, TheArmClaimsTheServerAndTheRestoreReleasesIt) {
  const changes::ChangeClaim claim{"tok1", "A firewall change", 240};
  const auto arm = rollback_arm_script("0123456789", false, true, &claim);
  EXPECT_TRUE(test::shell_syntax_ok(arm));
  EXPECT_TRUE(arm.starts_with("set -e\ntrap 'exit 1' HUP INT TERM\n" + changes::change_claim_lines(&claim)));
  const auto undo = undo_text(arm);
  EXPECT_TRUE(undo.ends_with("date 2>/dev/null > \"\\$d/fired\"\ncase \\$(readlink /run/quarn-change 2>/dev/null) in "
                             "'tok1:'*|'tok1|'*) rm -f /run/quarn-change;; esac"))
      << undo;
  EXPECT_EQ(undo_text(rollback_arm_script("0123456789", false, true)).find("readlink"), std::string::npos);
}

std::string boot_text(const std::string& arm) {
  const std::string_view open = "<<'QUARN_BOOT'\n";
  const auto start = arm.find(open) + open.size();
  return arm.substr(start, arm.find("QUARN_BOOT\n", start) - start);
}

using FirewallRollbackServer = test::ScratchServer;

// At boot every folder whose restore has not finished is dealt with before sshd: restored when its
// time has passed or a restart cut its restore short, armed again for the rest of its time, or
// dropped when a cancel had claimed it.
TEST_F(FirewallRollbackServer, TheBootHookRestoresOrArmsAgainWhatARestartLeft) {
  const auto boot = boot_text(rollback_arm_script("a", false, true));
  ASSERT_TRUE(boot.starts_with("#!/bin/sh\n")) << boot;
  EXPECT_TRUE(test::shell_syntax_ok(boot));
  struct Folder {
    std::string name;
    std::string setup;  // run in the folder
    std::string after;  // "fired", "armed", "gone", "kept"
  };
  const Folder folders[] = {
      {"past", "echo $(( $(date +%s) - 5 )) > ends; : > armed", "fired"},
      {"ahead", "echo $(( $(date +%s) + 40 )) > ends; : > armed", "armed"},
      // The clock is behind (or wrong before time sync): armed again for no more than the window.
      {"far", "echo $(( $(date +%s) + 100000 )) > ends; : > armed", "armed"},
      {"cancelled", "echo $(( $(date +%s) - 5 )) > ends; : > cancelled", "gone"},
      {"cut", "echo $(( $(date +%s) + 100000 )) > ends; date > started", "fired"},
      {"done", "echo $(( $(date +%s) - 5 )) > ends; date > fired", "kept"},
      // Claimed with a folder by an older Quarn.
      {"old-cancelled", "echo $(( $(date +%s) - 5 )) > ends; mkdir claim", "gone"},
      {"old-cut", "echo $(( $(date +%s) - 5 )) > ends; mkdir claim; date > started", "fired"},
  };
  std::string setup;
  for (const auto& f : folders)
    setup += "mkdir \"$b/fw/" + f.name + "\"; cd \"$b/fw/" + f.name + "\"; " + f.setup +
             "\nprintf '#!/bin/sh\\nd=%s\\n[ ! -d \"$d/claim\" ] || exit 9\\necho x >> \"$d/runs\"\\ndate > \"$d/fired\"\\n' \"$PWD\" > undo.sh\n";
  // A stale pid from before the restart, which the boot must not take for a waiter.
  setup += "echo 1 > \"$b/fw/ahead/pid\"\ncd \"$b\"\n";
  const auto out = run(setup + "( " + boot + ")\n( " + rollback_pending_check() + "echo FREE )\n");
  EXPECT_NE(out.find("QUARN_ROLLBACK_BUSY|ahead|"), std::string::npos) << out;
  for (const auto& f : folders) {
    SCOPED_TRACE(f.name);
    const std::string dir = "fw/" + f.name;
    if (f.after == "gone") {
      EXPECT_FALSE(exists(dir));
      continue;
    }
    EXPECT_EQ(exists(dir + "/fired"), f.after == "fired" || f.after == "kept");
    EXPECT_EQ(exists(dir + "/runs"), f.after == "fired");
    EXPECT_EQ(exists(dir + "/pid.start"), f.after == "armed");
  }
  const auto ends = run("echo $(( $(cat \"$b/fw/far/ends\") - $(date +%s) ))\n");
  EXPECT_LE(std::stoi(ends.substr(2)), 60) << ends;
  EXPECT_GE(std::stoi(ends.substr(2)), 55) << ends;
  EXPECT_NE(run("ps -o args= -p \"$(cat \"$b/fw/far/pid\")\"\n").find("timeout 60 tail"), std::string::npos);
  EXPECT_NE(run("cat \"$b/fw/ahead/pid\"\n"), "0:1\n") << "the stale pid is left in place";
  // Only the waiters the boot started are ended: the stale pid 1, were it still there, is this
  // machine's init and its session.
  run("for f in ahead far; do p=$(cat \"$b/fw/$f/pid\"); [ \"$p\" -gt 1 ] 2>/dev/null || continue; "
      "tr '\\0' ' ' < /proc/$p/cmdline 2>/dev/null | grep -q 'timeout 60 tail' || continue; "
      "kill \"$p\" 2>/dev/null; pkill -s \"$p\" 2>/dev/null; done; true\n");
}

// The waiter that stands in for a timer carries no run's tag, so that the stop of the run that
// armed it (which ends what carries the tag) leaves it; its end is kept on this boot's clock.
TEST_F(FirewallRollbackServer, TheWaiterOutlivesTheStopOfTheRunThatArmedIt) {
  const auto boot = boot_text(rollback_arm_script("a", false, true));
  const auto out = run("mkdir \"$b/fw/r1\"; printf '#!/bin/sh\\n' > \"$b/fw/r1/undo.sh\"\ncat > \"$b/boot.sh\" <<'QB'\n" +
                       boot + "QB\nQUARN_RUN_TAG=run$$ sh \"$b/boot.sh\" \"$b/fw/r1\" 100 &\nwait $!\n"
                       "p=$(cat \"$b/fw/r1/pid\")\n"
                       "tr '\\0' '\\n' < /proc/$p/environ | grep -c '^QUARN_RUN_TAG=' || true\n"
                       "cat \"$b/fw/r1/ends.up\" | wc -w\n"
                       "kill \"$p\"; pkill -s \"$p\"; true\n");
  EXPECT_EQ(out, "0:0\n2\n");
}

// A restore whose folder takes no "fired" record (a read-only /var/lib/quarn; here "fired" is a
// folder and the renames fail) still releases the change's marker, and the watch's look sees it
// fired from the record it leaves in /run. A look that cannot remove the folder either keeps that
// record, so that the next look sees it restored too and clears it, and takes the boot hook away
// at once: a boot must not run that restore again over changes made since.
TEST_F(FirewallRollbackServer, ARestoreThatCannotRecordFiredStillReleasesAndIsSeen) {
  const changes::ChangeClaim claim{"tok1", "A firewall change", 240};
  std::string undo = undo_text(rollback_arm_script("r1", false, true, &claim));
  for (size_t at; (at = undo.find("\\$")) != std::string::npos;) undo.replace(at, 2, "$");
  // Without the restore's own lines: this machine's firewall is no part of the test.
  const auto cut_from = undo.find("{ qc_put");
  const auto cut_to = undo.find("mv -- \"$d/started\" \"$d/fired\"");
  ASSERT_LT(cut_from, cut_to);
  undo.erase(cut_from, cut_to - cut_from);
  const auto out = run("d=/var/lib/quarn/fw-rollback/r1; R=$b\nmkdir -p \"$d/fired\"; : > \"$d/armed\"\n"
                       "ln -s 'tok1:1|1|A firewall change' /run/quarn-change\n"
                       "mv() { return 1; }\n( " + undo + "\n); echo \"undo $?\"\nunset -f mv\n"
                       "readlink /run/quarn-change || echo released\n"
                       ": > /etc/systemd/system/quarn-fw-rollback-boot.service; : > /var/lib/quarn/fw-rollback-boot.sh\n"
                       "rm() { case \"$*\" in *\"$b/fw/r1\") return 1;; esac; command rm \"$@\"; }\n( " +
                       rollback_poll_script("r1") + ")\nunset -f rm\nls \"$b/fw\"; ls \"$b/systemd\"\n( " +
                       rollback_poll_script("r1") + ")\n");
  EXPECT_EQ(out, "0:undo 0\nreleased\nQUARN_ROLLBACK_FIRED\nr1\nQUARN_ROLLBACK_FIRED\n") << out;
  EXPECT_FALSE(exists("fw/r1"));
  EXPECT_FALSE(exists("run-quarn-fw-rollback-r1.fired"));
  EXPECT_FALSE(exists("fw-boot.sh"));
}

// After a restart another process may carry a waiter's id: only the process that started when the
// waiter did counts, for the pending check and for the cancel's kill.
TEST_F(FirewallRollbackServer, AWaitersIdTakenByAnotherProcessDoesNotCount) {
  struct Case {
    std::string what;
    std::string start;  // what pid.start holds for the live process
    bool pending;
  };
  const Case cases[] = {
      {"the waiter itself", "$(sed 's/^.*) //' /proc/$p/stat | cut -d' ' -f20)", true},
      {"another process with its id", "1", false},
      {"armed before start times were kept, before its end", "", true},
      {"armed before start times were kept, past its end", "-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    // The cancel's signals are written down, the checks' `kill -0` are not.
    const auto out = run("kill() { [ \"$1\" = -0 ] || echo \"KILLED $1\"; command kill \"$@\"; }\n"
                         "mkdir \"$b/fw/r1\"; : > \"$b/fw/r1/armed\"; sleep 30 & p=$!; echo $p > \"$b/fw/r1/pid\"\n" +
                         (c.start.empty()  ? "echo $(( $(date +%s) + 30 )) > \"$b/fw/r1/ends\"\n"
                          : c.start == "-" ? "echo $(( $(date +%s) - 1 )) > \"$b/fw/r1/ends\"\n"
                                           : "echo \"" + c.start + "\" > \"$b/fw/r1/pid.start\"\n") +
                         "( " + rollback_pending_check() + "echo FREE )\n" + rollback_cancel_script("r1") +
                         "echo \"WAITER $p\"; command kill $p 2>/dev/null; true\n");
    EXPECT_EQ(out.find("QUARN_ROLLBACK_BUSY|r1|") != std::string::npos, c.pending) << out;
    EXPECT_EQ(out.find("FREE") != std::string::npos, !c.pending) << out;
    EXPECT_NE(out.find("QUARN_ROLLBACK_CANCELLED"), std::string::npos) << out;
    const auto at = out.find("WAITER ");
    ASSERT_NE(at, std::string::npos) << out;
    const auto pid = out.substr(at + 7, out.find('\n', at) - at - 7);
    EXPECT_EQ(out.find("KILLED " + pid + "\n") != std::string::npos, c.pending) << out;
  }

  // Nor does a waiter that has ended and that its parent has not reaped, though its id and start
  // time are its own.
  clear();
  const auto out = run(
      "mkdir \"$b/fw/r1\"; : > \"$b/fw/r1/armed\"\n"
      "sh -c 'sh -c \"exit 0\" & echo $! > \"$0\"; exec sleep 30' \"$b/z.pid\" & h=$!\n"
      "st() { sed 's/^.*) //' \"/proc/$1/stat\" 2>/dev/null; }\n"
      "i=0; until [ -s \"$b/z.pid\" ] && st \"$(cat \"$b/z.pid\")\" | grep -q '^Z' || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "z=$(cat \"$b/z.pid\"); echo \"$z\" > \"$b/fw/r1/pid\"; st \"$z\" | cut -d' ' -f20 > \"$b/fw/r1/pid.start\"\n"
      "st \"$z\" | cut -c1\n( " + rollback_pending_check() + "echo FREE )\nkill \"$h\"\n");
  EXPECT_EQ(out, "0:Z\nFREE\n");
}

// The watch's look tells a restore that ran, one still waiting, one that nothing is left to run
// and a folder already gone apart; the last folder's clean-up takes the boot hook with it.
TEST_F(FirewallRollbackServer, ThePollTellsTheFolderStateAndCleansUp) {
  struct Case {
    std::string what;
    std::string setup;
    RollbackState state;
    bool kept;
  };
  const Case cases[] = {
      {"fired", "mkdir \"$b/fw/r1\"; date > \"$b/fw/r1/fired\"", RollbackState::fired, false},
      {"waiting", "mkdir \"$b/fw/r1\"; sleep 30 & echo $! > \"$b/fw/r1/pid\"; echo $(( $(date +%s) + 30 )) > \"$b/fw/r1/ends\"",
       RollbackState::pending, true},
      {"never to run", "mkdir \"$b/fw/r1\"; echo 1 > \"$b/fw/r1/ends\"", RollbackState::never, false},
      {"gone", "", RollbackState::gone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    const auto out = run("touch \"$b/systemd/quarn-fw-rollback-boot.service\" \"$b/fw-boot.sh\"\n" + c.setup +
                         "\n" + rollback_poll_script("r1") +
                         "[ -f \"$b/fw/r1/pid\" ] && kill \"$(cat \"$b/fw/r1/pid\")\"; true\n");
    EXPECT_EQ(rollback_state(out), c.state) << out;
    EXPECT_EQ(exists("fw/r1"), c.kept);
    EXPECT_EQ(exists("fw-boot.sh"), c.kept || c.state == RollbackState::gone);
    EXPECT_EQ(exists("systemd/quarn-fw-rollback-boot.service"), c.kept || c.state == RollbackState::gone);
  }
  EXPECT_EQ(rollback_state("Permission denied\n"), RollbackState::unknown);
}

// The arm makes the copies whole beside ufw's files; the restore puts them back by renames alone,
// so that a full disk (no cp, mkdir or tar works) does not stop it. One whose renames fail keeps
// its folder and copies: the watch says it could not finish, every change is refused, and the next
// boot puts them back.
TEST_F(FirewallRollbackServer, TheRestoreIsRenamesAndOneThatCannotFinishWaitsForTheBoot) {
  auto arm = rollback_arm_script("r1", false, false);
  std::string boot = boot_text(arm);
  for (auto* text : {&arm, &boot}) {
    for (const std::pair<std::string, std::string> move :
         {std::pair<std::string, std::string>{"/etc/ufw", (base_ / "etc-ufw").string()},
          {"/lib/ufw", (base_ / "lib-ufw").string()},
          {"/etc/default/", (base_ / "etc-default/").string()},
          {"ufw --force disable", "echo ufw disabled"}})
      for (size_t at; (at = text->find(move.first)) != std::string::npos;)
        text->replace(at, move.first.size(), move.second);
  }
  const std::string files =
      "mkdir -p \"$b/etc-ufw\" \"$b/etc-default\"; cd \"$b\"\n"
      "for f in etc-ufw/user.rules etc-ufw/user6.rules etc-ufw/ufw.conf etc-default/ufw; do echo \"old $f\" > \"$f\"; done\n";
  const std::string armed =
      files + "( " + arm + ") > arm.out 2>&1 || cat arm.out\n"
      "w=$(cat fw/r1/pid); kill \"$w\"; pkill -s \"$w\"\n"
      "for f in etc-ufw/user.rules etc-ufw/user6.rules etc-ufw/ufw.conf etc-default/ufw; do echo \"new $f\" > \"$f\"; done\n";
  const std::string full =
      "cp() { echo 'cp: No space left on device' >&2; return 1; }\n"
      "mkdir() { echo 'mkdir: No space left on device' >&2; return 1; }\n"
      "tar() { echo 'tar: No space left on device' >&2; return 1; }\n";
  const std::string show = "cat etc-ufw/user.rules etc-ufw/user6.rules etc-ufw/ufw.conf etc-default/ufw; ls -A etc-ufw etc-default\n";
  auto out = run(armed + full + "( . fw/r1/undo.sh ); echo \"undo $?\"\n" + show + "ls fw/r1 | grep -x fired\n");
  EXPECT_EQ(out,
            "0:ufw disabled\nundo 0\nold etc-ufw/user.rules\nold etc-ufw/user6.rules\nold etc-ufw/ufw.conf\n"
            "old etc-default/ufw\netc-default:\nufw\n\netc-ufw:\nufw.conf\nuser.rules\nuser6.rules\nfired\n");

  clear();
  const std::string stuck =
      "mv() { case \"$*\" in *user6.rules*) echo 'mv: Read-only file system' >&2; return 1;; esac; command mv \"$@\"; }\n";
  out = run(armed + full + stuck + "( . fw/r1/undo.sh ); echo \"undo $?\"\nunset -f mv cp mkdir tar\n" +
            "( " + rollback_pending_check() + "echo FREE )\n" + rollback_poll_script("r1") + "ls -A etc-ufw\n"
            "cat > boot.sh <<'QB'\n" + boot + "QB\nsh boot.sh\n" + show + rollback_poll_script("r1"));
  EXPECT_TRUE(out.starts_with("0:mv: Read-only file system\nThe automatic rollback could not put the previous "
                              "firewall configuration back; it tries again when the server restarts.\nundo 1\n"
                              "QUARN_ROLLBACK_BUSY|r1|-1\nQUARN_ROLLBACK_UNFINISHED\n"
                              ".quarn-rollback-r1-ufw.conf\n.quarn-rollback-r1-user6.rules\nufw.conf\nuser.rules\nuser6.rules\n"))
      << out;
  EXPECT_TRUE(out.ends_with("ufw disabled\nold etc-ufw/user.rules\nold etc-ufw/user6.rules\nold etc-ufw/ufw.conf\n"
                            "old etc-default/ufw\netc-default:\nufw\n\netc-ufw:\nufw.conf\nuser.rules\nuser6.rules\n"
                            "QUARN_ROLLBACK_FIRED\n"))
      << out;
  EXPECT_FALSE(exists("fw/r1"));
  EXPECT_EQ(rollback_state("QUARN_ROLLBACK_UNFINISHED\n"), RollbackState::unfinished);
  EXPECT_TRUE(rollback_pending_text(-1, false).starts_with(
      "A rollback of an earlier firewall change could not finish putting the previous firewall configuration back"));
}

// The arm puts the hook in place for the init system there is: a systemd unit before sshd, enabled
// by its link alone, else an OpenRC service.
TEST_F(FirewallRollbackServer, TheArmInstallsTheBootHook) {
  const auto arm = rollback_arm_script("a", false, true);
  const auto from = arm.find("qfw_hook() {");
  const auto to = arm.find("\nqfw_hook\n", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const auto hook = std::string(changes::kBootHook) + arm.substr(from, to + 1 - from);
  // systemd counts as running when its folder exists.
  const auto out = run("mkdir -p \"$b/no-systemd\"\n" + hook + "qfw_hook\n");
  EXPECT_EQ(out, "0:");
  std::ifstream unit(base_ / "systemd/quarn-fw-rollback-boot.service");
  const std::string text((std::istreambuf_iterator<char>(unit)), {});
  EXPECT_NE(text.find("Before=ssh.service sshd.service ssh.socket sshd.socket\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=/bin/sh " + (base_ / "fw-boot.sh").string() + "\n"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_symlink(base_ / "systemd/multi-user.target.wants/quarn-fw-rollback-boot.service"));
  EXPECT_TRUE(exists("fw-boot.sh"));

  // Without systemd: an OpenRC service in the default runlevel, before sshd, after the firewalls.
  clear();
  EXPECT_EQ(run("rm -rf \"$b/no-systemd\"; mkdir -p \"$b/bin\"\nprintf '#!/bin/sh\\necho \"rc-update $*\" >> %s/rc.log\\n' \"$b\" > \"$b/bin/rc-update\"\n"
    "chmod 755 \"$b/bin/rc-update\"; PATH=\"$b/bin:$PATH\"\n" + hook + "qfw_hook\ncat \"$b/rc.log\"\n"),
            "0:rc-update add quarn-fw-rollback default\n");
  std::ifstream service(base_ / "initd/quarn-fw-rollback");
  const std::string script((std::istreambuf_iterator<char>(service)), {});
  EXPECT_NE(script.find("\ndepend() { after localmount iptables ip6tables ufw firewalld; before sshd ssh; }\n"
                        "start() { [ ! -f " + (base_ / "fw-boot.sh").string() + " ] || /bin/sh " +
                        (base_ / "fw-boot.sh").string() + "; }\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(std::filesystem::status(base_ / "initd/quarn-fw-rollback").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
}

// A guarded change checks SSH where sshd listens when it checks, not where the record said when the
// change began (an SSH port change made meanwhile, by another tool).
TEST(FirewallRollback, TheCheckTakesThePortSshdListensOnNow) {
  struct Case {
    std::string what;
    std::string output;
    std::uint16_t want;
  };
  const Case cases[] = {
      {"sshd moved from 22 to 2222", "QUARN_SSHCONN|10.0.0.1 50000 10.0.0.2 22\nQUARN_LISTEN|2222\n", 2222},
      {"still where the session came in", "QUARN_SSHCONN|10.0.0.1 50000 10.0.0.2 22\nQUARN_LISTEN|2222\nQUARN_LISTEN|22\n", 2022},
      {"a forward: the record's port differs from sshd's", "QUARN_SSHCONN|10.0.0.1 50000 192.168.1.5 22\nQUARN_LISTEN|22\n", 2022},
      {"no session address, the record's port listens", "QUARN_SSHCONN|\nQUARN_LISTEN|2022\nQUARN_LISTEN|22\n", 2022},
      {"no session address, sshd elsewhere", "QUARN_LISTEN|2200\n", 2200},
      {"sshd's ports unreadable", "QUARN_SSHCONN|10.0.0.1 50000 10.0.0.2 22\n", 2022},
      {"nonsense", "QUARN_LISTEN|99999\nQUARN_LISTEN|x\n", 2022},
  };
  for (const auto& c : cases) EXPECT_EQ(check_ssh_port(2022, c.output), c.want) << c.what;
}

TEST(FirewallRollback, DoneMessageIsTheFirstLineOfOutput) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Done."}, {"\n  \n", "Done."}, {"\n\n  Rule added  \nRule added (v6)\n", "Rule added"}};
  for (const auto& [out, want] : cases) EXPECT_EQ(done_message(ssh::ExecOutput{out, "", 0}), want);
}

// ufw answers a rule it already has with "Skipping …" and exit status 0: such a change is not
// "done", and a change made only in part says which part ufw left out.
TEST(FirewallRollback, ChangesUfwDidNotMakeAreNotDone) {
  struct Case {
    std::string what;
    std::string answer;
    ApplyOutcome want;
  };
  const Case cases[] = {
      {"a prepended deny of ::/0 that exists", "Skipping inserting existing rule (v6)\n",
       ApplyOutcome::nothing("Deny 22: nothing was changed. ufw answered: Skipping inserting existing rule (v6)")},
      {"an allow of both families that exists", "Skipping adding existing rule\nSkipping adding existing rule (v6)\n",
       ApplyOutcome::nothing("Deny 22: nothing was changed. ufw answered: Skipping adding existing rule Skipping adding existing rule (v6)")},
      {"a delete of a rule that is gone", "Could not delete non-existent rule\n",
       ApplyOutcome::nothing("Deny 22: nothing was changed. ufw answered: Could not delete non-existent rule")},
      {"made for IPv4 only", "Rule inserted\nSkipping inserting existing rule (v6)\n",
       ApplyOutcome::done("Deny 22", "Rule inserted. ufw left part of it out: Skipping inserting existing rule (v6)")},
      {"made", "Rule inserted\nRule inserted (v6)\n", ApplyOutcome::done("Deny 22", "Rule inserted")},
      {"not a rule change", "Firewall is active and enabled on system startup\n", ApplyOutcome::done("Deny 22", "Rule inserted")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with_unmade_rules(ApplyOutcome::done("Deny 22", "Rule inserted"), c.answer), c.want);
  }
  // A verified change keeps its kind and sentence, with the part left out after it.
  EXPECT_EQ(with_unmade_rules(ApplyOutcome::verified("Deny 22", "Deny 22: done. The automatic rollback was cancelled."),
                              "Rule inserted\nSkipping inserting existing rule (v6)\n"),
            ApplyOutcome::verified("Deny 22", "Deny 22: done. The automatic rollback was cancelled. ufw left part of it out: "
                                              "Skipping inserting existing rule (v6)"));
}

}  // namespace
}  // namespace quarn::firewall
