// One change that can cut SSH at a time per server: the marker's scripts run on a scratch folder in
// place of /run and /etc/ssh, the refusal's parse and sentence, and the hold in the process.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/firewall/state.hpp"
#include "tests/support/scratch_server.hpp"
#include "tests/support/shell_syntax.hpp"

namespace quarn::changes {
namespace {

namespace fs = std::filesystem;

class ChangeMarkerScripts : public test::ScratchServer {
 protected:
  std::string marker() {
    std::error_code ec;
    const auto target = fs::read_symlink(base_ / "run-quarn-change", ec);
    return ec ? std::string("-") : target.string();
  }
  void plant(const std::string& target) { fs::create_symlink(target, base_ / "run-quarn-change"); }
  static long uptime() {
    std::ifstream in("/proc/uptime");
    double up = 0;
    in >> up;
    return static_cast<long>(up);
  }
};

// Shell lines that step the wall clock as `date +%s` shows it by the given seconds.
std::string clock_stepped(long seconds) {
  return "date() { if [ \"$1\" = +%s ]; then echo $(( $(command date +%s) + " + std::to_string(seconds) +
         " )); else command date \"$@\"; fi; }\n";
}

TEST_F(ChangeMarkerScripts, AClaimTakesAFreeMarkerAndRefusesAHeldOne) {
  const ChangeClaim mine{"t1", "The SSH port change", 600};
  const auto claim = change_claim_lines(&mine) + "echo CLAIMED\n";
  EXPECT_TRUE(test::shell_syntax_ok(claim));
  EXPECT_EQ(run(claim), "0:CLAIMED\n");
  // "token:end on the boot's clock|end on the wall clock|what": an older Quarn reads the second.
  const auto held = marker();
  ASSERT_TRUE(held.starts_with("t1:")) << held;
  EXPECT_TRUE(held.ends_with("|The SSH port change")) << held;
  EXPECT_NEAR(std::stol(held.substr(3)), uptime() + 600, 5) << held;
  EXPECT_NEAR(std::stol(held.substr(held.find('|') + 1)), std::time(nullptr) + 600, 5) << held;

  // Another change, claiming or only looking, is refused with what runs and for how long.
  const ChangeClaim other{"t2", "A firewall change", 240};
  for (const ChangeClaim* claim_of : {&other, static_cast<const ChangeClaim*>(nullptr)}) {
    const auto out = run(change_claim_lines(claim_of) + "echo RAN\n");
    EXPECT_TRUE(out.starts_with("4:QUARN_CHANGE_BUSY|")) << out;
    EXPECT_TRUE(out.ends_with("|The SSH port change\n")) << out;
    const auto busy = change_busy(out);
    ASSERT_TRUE(busy);
    EXPECT_NEAR(busy->seconds, 600, 5);
    EXPECT_EQ(busy->what, "The SSH port change");
  }
  EXPECT_EQ(marker(), held);

  // Only its owner removes it.
  EXPECT_EQ(run(change_release_line("t2")), "0:");
  EXPECT_EQ(marker(), held);
  EXPECT_EQ(run(change_release_line("t1")), "0:");
  EXPECT_EQ(marker(), "-");
}

TEST_F(ChangeMarkerScripts, AHoldPastItsEndAndTheRollbacksDecide) {
  const ChangeClaim mine{"t1", "A restart", 180};
  const auto claim = change_claim_lines(&mine) + "echo CLAIMED\n";
  struct Case {
    std::string what;
    std::string setup;  // shell lines run before the claim, in the scratch folder $b
    std::string want;   // the start of the claim's output
    bool taken;
  };
  const std::string up = "$(( $(cut -d. -f1 /proc/uptime)";
  const Case cases[] = {
      // Holds count on the boot's clock: a step of the wall clock either way changes nothing.
      {"a hold of this version, the clock a day ahead",
       "ln -s \"t0:" + up + " + 100 ))|$(( $(date +%s) + 100 ))|A firewall change\" \"$b/run-quarn-change\"\n" +
           clock_stepped(86400),
       "4:QUARN_CHANGE_BUSY|", false},
      {"a hold of this version, the clock a day behind",
       "ln -s \"t0:" + up + " + 100 ))|$(( $(date +%s) + 100 ))|A firewall change\" \"$b/run-quarn-change\"\n" +
           clock_stepped(-86400),
       "4:QUARN_CHANGE_BUSY|", false},
      {"a hold of this version past its end on the boot's clock",
       "ln -s \"t0:" + up + " - 5 ))|$(( $(date +%s) + 100 ))|A firewall change\" \"$b/run-quarn-change\"",
       "0:CLAIMED", true},
      {"a scheduled shut-down refuses logins, but not a restart",
       "touch \"$b/run-nologin\"", "0:CLAIMED", true},
      {"a hold past its end time (its desktop went away)",
       "ln -s \"t0|$(( $(date +%s) - 5 ))|A firewall change\" \"$b/run-quarn-change\"", "0:CLAIMED", true},
      {"a marker that is no hold of ours", "ln -s garbage \"$b/run-quarn-change\"", "0:CLAIMED", true},
      // No marker counts for longer than its change may hold a server: one further ahead was
      // taken before the clock was set back.
      {"a marker 30 days ahead",
       "ln -s \"t0|$(( $(date +%s) + 2592000 ))|A firewall change\" \"$b/run-quarn-change\"", "0:CLAIMED", true},
      {"a jail save's marker further ahead than its 60 s",
       "ln -s \"t0|$(( $(date +%s) + 300 ))|A fail2ban jail save\" \"$b/run-quarn-change\"", "0:CLAIMED", true},
      {"an install's marker within its 1200 s",
       "ln -s \"t0|$(( $(date +%s) + 1100 ))|A fail2ban install\" \"$b/run-quarn-change\"",
       "4:QUARN_CHANGE_BUSY|1", false},
      {"an unknown change's marker within the longest hold",
       "ln -s \"t0|$(( $(date +%s) + 1100 ))|A later change\" \"$b/run-quarn-change\"",
       "4:QUARN_CHANGE_BUSY|1", false},
      {"an unknown change's marker beyond the longest hold",
       "ln -s \"t0|$(( $(date +%s) + 1300 ))|A later change\" \"$b/run-quarn-change\"", "0:CLAIMED", true},
      {"/run refuses the marker",
       "ln() { echo 'ln: failed to create symbolic link: No space left on device' >&2; return 1; }",
       "4:The change marker ", false},
      // Armed by an older Quarn: the claim's file empty, the end on the wall clock.
      {"an SSH change's rollback waits",
       "touch \"$b/ssh-rollback.sh\" \"$b/run-quarn-ssh-rollback.armed\"; sleep 30 & echo $! > \"$b/run-quarn-ssh-rollback.pid\"; "
       "echo $(( $(date +%s) + 90 )) > \"$b/run-quarn-ssh-rollback.ends\"",
       "4:QUARN_SSH_ROLLBACK_BUSY|", false},
      {"an SSH change's rollback with its end a day ahead (the clock is behind)",
       "touch \"$b/ssh-rollback.sh\" \"$b/run-quarn-ssh-rollback.armed\"; sleep 30 & echo $! > \"$b/run-quarn-ssh-rollback.pid\"; "
       "echo $(( $(date +%s) + 86400 )) > \"$b/run-quarn-ssh-rollback.ends\"",
       "4:QUARN_SSH_ROLLBACK_BUSY|120\n", false},
      // 99 s on the boot's clock: the seconds left start with 9 for as long as a loaded machine
      // takes to reach the check.
      {"an SSH change's rollback armed on the boot's clock, the clock a day ahead",
       "touch \"$b/ssh-rollback.sh\"; sleep 30 & echo $! > \"$b/run-quarn-ssh-rollback.pid\"; "
       "echo " + up + " + 99 )) > \"$b/run-quarn-ssh-rollback.armed\"; "
       "echo $(( $(date +%s) + 90 )) > \"$b/run-quarn-ssh-rollback.ends\"\n" + clock_stepped(86400),
       "4:QUARN_SSH_ROLLBACK_BUSY|9", false},
      {"an SSH change's rollback that could not finish its restore",
       "touch \"$b/ssh-rollback.sh\" \"$b/run-quarn-ssh-rollback.started\"",
       "4:QUARN_SSH_ROLLBACK_BUSY|-1\n", false},
      {"an SSH change's rollback has run (its waiter is gone)",
       "touch \"$b/ssh-rollback.sh\"; sh -c 'exit 0' & p=$!; wait $p; echo $p > \"$b/run-quarn-ssh-rollback.pid\"",
       "0:CLAIMED", true},
      {"a firewall rollback waits",
       "mkdir \"$b/fw/r1\"; sleep 30 & echo $! > \"$b/fw/r1/pid\"; echo $(( $(date +%s) + 49 )) > \"$b/fw/r1/ends\"",
       "3:QUARN_ROLLBACK_BUSY|r1|4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    const auto out = run(c.setup + "\n( " + claim + " ); rc=$?\n" +
                         "for f in \"$b/run-quarn-ssh-rollback.pid\" \"$b/fw/r1/pid\"; do "
                         "[ -f \"$f\" ] && kill \"$(cat \"$f\")\" 2>/dev/null; done\nexit $rc\n");
    EXPECT_TRUE(out.starts_with(c.want)) << out;
    EXPECT_EQ(marker().starts_with("t1:"), c.taken) << marker();
    if (c.want == "4:The change marker ") {
      EXPECT_NE(out.find("could not be made, so this change cannot hold the server: ln: failed to "
                         "create symbolic link: No space left on device\n"),
                std::string::npos) << out;
    }
  }

  // An SSH change's restore releases the marker of the change that armed it, no other.
  const auto release = change_release_of(kSshLoginChange);
  plant("t1|" + std::to_string(std::time(nullptr) + 100) + "|The SSH port change");
  EXPECT_EQ(run(release), "0:");
  EXPECT_TRUE(marker().starts_with("t1|"));
  clear();
  plant("t1|" + std::to_string(std::time(nullptr) + 100) + "|The SSH login change");
  EXPECT_EQ(run(release), "0:");
  EXPECT_EQ(marker(), "-");
}

// The script runs whole between the claim and the release, which an early exit does not skip.
TEST_F(ChangeMarkerScripts, AClaimedScriptReleasesWhenItEndsHoweverItEnds) {
  const ChangeClaim mine{"t9", "A fail2ban jail save", 60};
  for (const std::string body : {"echo BODY; readlink \"$b/run-quarn-change\" | cut -d'|' -f1\n",
                                 "echo BODY; set -e; false; echo NOT\n", "echo BODY; exit 7\n",
                                 "trap 'rm -f \"$b/none\"' EXIT; echo BODY\n"}) {
    SCOPED_TRACE(body);
    const auto out = run(claimed_script(mine, body));
    EXPECT_NE(out.find("BODY"), std::string::npos) << out;
    EXPECT_EQ(out.find("NOT"), std::string::npos) << out;
    EXPECT_EQ(marker(), "-");
  }
  EXPECT_TRUE(run(claimed_script(mine, "exit 7\n")).starts_with("7:")) << "the script's status is the run's";
  EXPECT_EQ(run(claimed_script(mine, "readlink \"$b/run-quarn-change\" | cut -d: -f1\n")), "0:t9\n");
  plant("t1|" + std::to_string(std::time(nullptr) + 100) + "|The SSH login change");
  const auto refused = run(claimed_script(mine, "echo BODY\n"));
  EXPECT_TRUE(refused.starts_with("4:QUARN_CHANGE_BUSY|")) << refused;
  EXPECT_EQ(refused.find("BODY"), std::string::npos) << refused;
  EXPECT_TRUE(marker().starts_with("t1|")) << "a refused claim must not release another's hold";
  // A restart or a shut-down is no change that must be proved: a scheduled one does not refuse it.
  clear();
  std::ofstream(base_ / "run-nologin") << "";
  const ChangeClaim restart{"t8", "A restart", 180};
  EXPECT_EQ(run(claimed_script(restart, "echo BODY\n")), "0:BODY\n");
  EXPECT_EQ(run(claimed_script(mine, "echo BODY\n")).substr(0, 16), "4:QUARN_NOLOGIN|");
}

TEST(ChangeMarker, RefusalsParseAndSpeak) {
  EXPECT_EQ(change_busy("A\nB\n"), std::nullopt);
  const auto rollback = change_busy("QUARN_ROLLBACK_BUSY|ab|42\n");
  ASSERT_TRUE(rollback);
  EXPECT_EQ(rollback->kind, ChangeBusy::Kind::firewall_rollback);
  EXPECT_EQ(change_busy_text(*rollback), firewall::rollback_pending_text(42, false));
  EXPECT_EQ(change_busy_text(*rollback, true), firewall::rollback_pending_text(42, true));
  const auto change = change_busy("x\nQUARN_CHANGE_BUSY|75|The SSH port change\n");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->seconds, 75);
  const auto text = change_busy_text(*change);
  EXPECT_TRUE(text.starts_with("The SSH port change is running on this server until ")) << text;
  EXPECT_TRUE(text.ends_with(" (in 75 s). Changes that can cut SSH run one at a time: try again "
                             "once it has ended."))
      << text;
  EXPECT_EQ(change_busy_text(*change_busy("QUARN_CHANGE_BUSY|0|A restart\n")),
            "A restart is ending on this server now. Try again in a few seconds.");
  const auto ssh = change_busy("x\nQUARN_SSH_ROLLBACK_BUSY|88\n");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->kind, ChangeBusy::Kind::ssh_rollback);
  const auto ssh_text = change_busy_text(*ssh);
  EXPECT_TRUE(ssh_text.starts_with("An automatic rollback of an earlier SSH change is pending on this "
                                   "server: it restores the previous sshd configuration at "))
      << ssh_text;
  EXPECT_TRUE(ssh_text.ends_with(" (in 88 s). Try again once it has run.")) << ssh_text;
  const auto nologin = change_busy("QUARN_NOLOGIN|/run/nologin\n");
  ASSERT_TRUE(nologin);
  EXPECT_EQ(change_busy_text(*nologin),
            "A shut-down or restart is scheduled on this server: until it happens, /run/nologin makes "
            "the server refuse every new login but root's, so a change that can cut SSH could not be "
            "proved. Cancel the scheduled shut-down first, or make the change after the restart.");
  EXPECT_TRUE(change_busy_text(*change_busy("QUARN_SSH_ROLLBACK_BUSY|-1\n"))
                  .starts_with("An automatic rollback of an earlier SSH change could not finish"));
  const auto bare = change_busy("QUARN_CHANGE_BUSY|\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->what, "Another change");
}

TEST(ChangeMarker, OneChangeAtATimePerServerInTheProcess) {
  firewall::FirewallState state;
  auto first = state.hold_server("s1", "The SSH port change", std::chrono::seconds(600));
  ASSERT_TRUE(first);
  const auto second = state.hold_server("s1", "A firewall change", std::chrono::seconds(240));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("The SSH port change is running on this server until "))
      << second.error();
  EXPECT_NE(second.error().find(" (in 600 s)"), std::string::npos) << second.error();
  EXPECT_TRUE(state.hold_server("s2", "A restart", std::chrono::seconds(60)));
  {
    ServerChangeHold moved = std::move(*first);
    EXPECT_FALSE(state.hold_server("s1", "A restart", std::chrono::seconds(60)));
  }
  EXPECT_TRUE(state.hold_server("s1", "A restart", std::chrono::seconds(60)));

  // A rollback this process left armed refuses every such change until it has run.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
  state.pending_rollbacks.armed("s1", now + 50'000);
  const auto refused = state.hold_server("s1", "A restart", std::chrono::seconds(60));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("A rollback of an earlier firewall change is pending"))
      << refused.error();
}

}  // namespace
}  // namespace quarn::changes
