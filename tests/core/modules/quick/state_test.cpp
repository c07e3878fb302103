// The state probe's parser on output captured from the test host (as root and as a login
// without sudo) and on the edge cases of single marker lines.
#include <gtest/gtest.h>

#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/state.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::quick {
namespace {

// Feeds text to the parser behind the server state probe and compares the result field by field.
// The cutting of marker lines at their bars is checked by itself first. Two recorded outputs are
// then parsed whole, and short handwritten lines reach the cases that the recordings do not show.
// A value the probe could not learn is mostly expected as an empty optional, so that unknown stays
// apart from false or zero. The last test covers the wording of the note shown when administrator
// rights were not available.
TEST(QuickMarkerLines, SplitsAtEveryBarAndKeepsEmptyFields) {
  // Five lines go in and four come out, because the one without a bar is dropped. The carriage
  // return goes with the line end, blanks inside a field stay, and the last line counts without a
  // newline.
  const auto lines = quick_marker_lines("F2B|missing|||\r\nno bar here\nA|b\n|\nlast| x ");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"F2B", "missing", "", "", ""}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(lines[2], (std::vector<std::string>{"", ""}));
  EXPECT_EQ(lines[3], (std::vector<std::string>{"last", " x "}));
}

TEST(QuickState, CapturedAsRootAndAsPlainLogin) {
  const auto root = parse_quick_state(test::read_fixture("quick/state_root.txt"));
  EXPECT_TRUE(root.complete);
  EXPECT_TRUE(root.is_root);
  EXPECT_EQ(root.hostname, "quarn-testhost");
  EXPECT_EQ(root.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(root.package_manager, "apt");
  EXPECT_EQ(root.private_ips, std::vector<std::string>{"10.213.161.2"});
  EXPECT_EQ(root.timezone, "Etc/UTC");
  // Compared with false instead of using EXPECT_FALSE, which an empty optional would pass as well.
  EXPECT_EQ(root.ntp_enabled, false);
  EXPECT_EQ(root.can_ntp, false);
  EXPECT_EQ(root.boot_time, 1797542498);
  EXPECT_DOUBLE_EQ(root.uptime, 25942.12);
  EXPECT_EQ(root.swappiness, "60");
  EXPECT_EQ(root.services.at("fail2ban"), "active");
  ASSERT_TRUE(root.auto_updates);
  EXPECT_FALSE(root.auto_updates->installed);
  EXPECT_TRUE(root.fail2ban.active);
  EXPECT_EQ(root.fail2ban.banned, 0u);
  EXPECT_EQ(root.fail2ban.jails, std::vector<std::string>{"sshd"});
  ASSERT_TRUE(root.sshd);
  EXPECT_EQ(root.sshd->ports, std::vector<std::uint16_t>{22});
  EXPECT_EQ(root.sshd->root_login, "prohibit-password");
  EXPECT_TRUE(root.sshd->password_login_allowed);
  const auto json = to_json(root);
  EXPECT_EQ(json["sshd"]["rootLogin"], "prohibit-password");
  EXPECT_TRUE(json["scheduledAt"].is_null());

  const auto user = parse_quick_state(test::read_fixture("quick/state_user.txt"));
  EXPECT_TRUE(user.complete);
  EXPECT_FALSE(user.is_root);
  // Without root the sshd block is absent as a whole, while fail2ban is still seen as running with
  // its ban count unknown.
  EXPECT_FALSE(user.sshd);
  EXPECT_TRUE(user.fail2ban.installed);
  EXPECT_TRUE(user.fail2ban.active);
  EXPECT_FALSE(user.fail2ban.banned);
  EXPECT_TRUE(user.fail2ban.jails.empty());
}

TEST(QuickState, SingleLines) {
  // The closing END line makes each snippet a complete report, so a case needs to spell out only
  // the line it is about.
  auto state = [](const std::string& lines) { return parse_quick_state(lines + "\nEND|1\n"); };
  EXPECT_EQ(state("PM|none").package_manager, "none");
  {
    // 99999 does not fit a 16-bit port and x is no number, so both are skipped while 22 and 2222
    // survive. The older spelling without-password must come out as prohibit-password, the same
    // value as in the root recording.
    const auto s = state("SSHD|22 2222 99999 x |without-password|no|yes|no");
    ASSERT_TRUE(s.sshd);
    EXPECT_EQ(s.sshd->ports, (std::vector<std::uint16_t>{22, 2222}));
    EXPECT_EQ(s.sshd->root_login, "prohibit-password");
    EXPECT_FALSE(s.sshd->password_auth);
    EXPECT_TRUE(s.sshd->pubkey_auth);
    EXPECT_FALSE(s.sshd->password_login_allowed);
  }
  {
    // An empty first field leaves the setting unknown without disturbing the two after it; a
    // report with no NTP line gives the same unknown.
    const auto s = state("NTP||yes|no");
    EXPECT_FALSE(s.ntp_enabled);
    EXPECT_EQ(s.ntp_synced, true);
    EXPECT_EQ(s.can_ntp, false);
    EXPECT_FALSE(state("TZ|UTC").ntp_enabled);
  }
  {
    // The time arrives in microseconds and is kept in seconds: 1700000000000000 / 1000000 =
    // 1700000000. If it is empty, the mode is still read.
    const auto s = state("SCHED|1700000000000000|reboot");
    EXPECT_EQ(s.scheduled_at, 1700000000.0);
    EXPECT_EQ(s.scheduled_mode, "reboot");
    const auto empty = state("SCHED||reboot");
    EXPECT_FALSE(empty.scheduled_at);
    EXPECT_EQ(empty.scheduled_mode, "reboot");
  }
  {
    // An empty count means unknown, unlike the 0 in the root recording.
    const auto s = state("F2B|installed|active||");
    EXPECT_FALSE(s.fail2ban.banned);
    EXPECT_TRUE(s.fail2ban.jails.empty());
    const auto missing = state("F2B|missing|||");
    EXPECT_FALSE(missing.fail2ban.installed);
    EXPECT_FALSE(missing.fail2ban.active);
  }
  struct AutoCase {
    const char* line;
    bool installed, enabled;
  };
  // Enabled needs more than its own flags: the first case is off through a 0 in the second flag,
  // and the last is off because nothing is installed, although both later flags are 1.
  for (const auto& c : {AutoCase{"AUTOUP|apt|1|0|1", true, false}, AutoCase{"AUTOUP|dnf|1|1|1", true, true},
                        AutoCase{"AUTOUP|apt|0|1|1", false, false}}) {
    const auto s = state(c.line);
    ASSERT_TRUE(s.auto_updates) << c.line;
    EXPECT_EQ(s.auto_updates->installed, c.installed) << c.line;
    EXPECT_EQ(s.auto_updates->enabled, c.enabled) << c.line;
  }
  {
    // A size that is no number becomes 0, but the entry stays and its used value is still read.
    const auto s = state("SWAP|/swapfile|file|1073741824|0\nSWAP|/dev/sdb|partition|big|5");
    ASSERT_EQ(s.swaps.size(), 2u);
    EXPECT_EQ(s.swaps[0].name, "/swapfile");
    EXPECT_EQ(s.swaps[0].size, 1073741824.0);
    EXPECT_EQ(s.swaps[1].size, 0.0);
    EXPECT_EQ(s.swaps[1].used, 5.0);
  }
  {
    const auto s = state("REBOOT|1");
    EXPECT_TRUE(s.reboot_required);
    EXPECT_TRUE(s.reboot_packages.empty());
  }
  EXPECT_EQ(state("BOOT|").boot_time, 0);
  EXPECT_EQ(state("BOOT|soon").boot_time, 0);
  EXPECT_EQ(state("BOOT|+12").boot_time, 12);
  EXPECT_EQ(state("UPTIME|long").uptime, 0.0);
  EXPECT_EQ(state("ROOT|1\nnothing\nWHAT|1").is_root, true);
  // Without the END line the report counts as cut short, even though the line before it is whole.
  EXPECT_FALSE(parse_quick_state("ROOT|1\n").complete);
}

// Sudo's sentences end with a full stop of their own; the note's parenthesis closes after it.
TEST(QuickState, AdministratorNoteHasOneFullStop) {
  // A single closing full stop is removed before the parenthesis, text without one is unchanged,
  // and an ellipsis keeps all three dots.
  for (const auto& [failure, note] : std::initializer_list<std::pair<const char*, const char*>>{
           {"quarn-pw is not in the sudoers file.",
            "Could not run as administrator (quarn-pw is not in the sudoers file). Some values are "
            "hidden."},
           {"sudo: 1 incorrect password attempt",
            "Could not run as administrator (sudo: 1 incorrect password attempt). Some values are "
            "hidden."},
           {"waiting...", "Could not run as administrator (waiting...). Some values are hidden."},
       })
    EXPECT_EQ(administrator_note(failure), note);
}

}  // namespace
}  // namespace quarn::quick
