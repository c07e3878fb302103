// The readers of the sessions, keys, sudoers and failed-logins scripts, on output captured from
// the test host and on the edge cases of their line forms.
#include <gtest/gtest.h>

#include "core/modules/users/create_user.hpp"
#include "core/modules/users/failed_logins.hpp"
#include "core/modules/users/keys_listing.hpp"
#include "core/modules/users/sections.hpp"
#include "core/modules/users/sessions.hpp"
#include "core/modules/users/sudo_rules.hpp"
#include "core/store/backup_envelope.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::users {
namespace {

// A section of log lines as the failed-logins script prints it: in base64.
std::string log_section(std::string_view name, std::string_view lines) {
  // The base64 text has no "@", so a log line that begins with "@@" cannot be taken for a header
  // of the reply. The name goes out in clear because the splitter needs it before anything is
  // decoded.
  return "@@" + std::string(name) + "\n" + store::encode_base64_text(lines) + "\n";
}

TEST(UsersSessions, LogindCapture) {
  const auto r = parse_sessions_output(test::read_fixture("users/sessions_loginctl.txt"));
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.sessions.size(), 3u);
  const auto& key = r.sessions[0];
  EXPECT_EQ(key.session_id, "34");
  EXPECT_EQ(key.user, "quarn-key");
  EXPECT_EQ(key.tty, "pts/1");
  EXPECT_EQ(key.from, "10.213.216.1");
  EXPECT_EQ(key.since, "2026-12-17 21:37");
  EXPECT_EQ(key.leader, 415);
  // Idle time is the server's own NOW less the moment the session went idle, here 11 seconds; the
  // desktop's clock has no part in it.
  EXPECT_EQ(key.idle_seconds, 1797543476 - 1797543465);
  EXPECT_EQ(key.state, "active");
  // An unknown idle time stays empty, since 0 would claim that the user is active.
  EXPECT_EQ(r.sessions[2].idle_seconds, std::nullopt);
  ASSERT_EQ(r.history.size(), 4u);
  EXPECT_EQ(r.history[0].end, "still logged in");
  EXPECT_EQ(r.history[2].start, "Dec 17 2026 21:37");
  // Start and end fall in the same minute, which agrees with the duration of 00:00 below.
  EXPECT_EQ(r.history[2].end, "Dec 17 2026 21:37");
  EXPECT_EQ(r.history[2].duration, "00:00");
  // The boot row has two words where other rows have one terminal name; they must be kept together
  // or the later columns would shift.
  EXPECT_EQ(r.history[3].tty, "system boot");
  EXPECT_EQ(r.history[3].from, "");
  EXPECT_EQ(r.history[3].end, "still running");
  // The closing line of `last` is not a login, so it goes to the note and not into the history.
  EXPECT_EQ(r.history_note, "wtmp begins Thu Dec 17 21:36:13 2026");
}

TEST(UsersSessions, WhoCaptureAndColumns) {
  const auto r = parse_sessions_output(test::read_fixture("users/sessions_who.txt"));
  ASSERT_EQ(r.sessions.size(), 2u);
  EXPECT_EQ(r.sessions[1].user, "quarn-sudo");
  // who prints "Dec 17 21:37" in the C locale: columns 3 and 4 are the date, and the clock stands
  // in the idle column.
  EXPECT_EQ(r.sessions[1].since, "Dec 17");
  // The clock 21:37 is read as hours and minutes of idling: 75600 + 2220 = 77820 seconds.
  EXPECT_EQ(r.sessions[1].idle_seconds, 21 * 3600 + 37 * 60);
  EXPECT_EQ(r.sessions[1].leader, 416);
  EXPECT_EQ(r.sessions[1].from, "10.213.216.1");
  // who knows no logind session ids, so the field stays empty and cannot be used to address a
  // session.
  EXPECT_EQ(r.sessions[1].session_id, "");

  // "old" is who's word for more than a day and counts as exactly 86400 s; 01:05 is 3600 + 300 s.
  // A dot means active within the last minute and gives 0, while "?" gives no value.
  const std::pair<const char*, std::optional<std::int64_t>> idle[] = {
      {"old", 86400}, {"01:05", 3900}, {"?", std::nullopt}, {".", 0}};
  for (const auto& [column, seconds] : idle) {
    const auto one = parse_sessions_output(std::string("@@WHO\nroot pts/0 2024-01-15 10:30 ") +
                                           column + " 1234 (192.168.1.5)\n@@END\n");
    ASSERT_EQ(one.sessions.size(), 1u) << column;
    EXPECT_EQ(one.sessions[0].idle_seconds, seconds) << column;
    EXPECT_EQ(one.sessions[0].since, "2024-01-15 10:30");
  }
  // Four columns and a host are too few for a session. With five columns and no host, as in the
  // next case, the fifth is read as the leader's process id and the idle time is left unknown.
  EXPECT_TRUE(parse_sessions_output("@@WHO\nroot pts/0 2024-01-15 10:30 (x)\n").sessions.empty());
  const auto five = parse_sessions_output("@@WHO\nroot pts/0 2024-01-15 10:30 77\n");
  ASSERT_EQ(five.sessions.size(), 1u);
  EXPECT_EQ(five.sessions[0].idle_seconds, std::nullopt);
  EXPECT_EQ(five.sessions[0].leader, 77);
  // A logind section without sessions hides who's list.
  EXPECT_TRUE(parse_sessions_output("@@LOGINCTL\n@@WHO\nroot pts/0 2024-01-15 10:30 . 1 (x)\n@@END\n")
                  .sessions.empty());
}

// BusyBox's who and last, captured on the OpenRC test host with a login open: who has no -u,
// last takes no options and tells only when each login began.
TEST(UsersSessions, BusyBoxCapture) {
  const auto r = parse_sessions_output(test::read_fixture("users/sessions_busybox.txt"));
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.sessions.size(), 1u);
  const auto& s = r.sessions[0];
  EXPECT_EQ(s.user, "quarn-key");
  EXPECT_EQ(s.tty, "pts/1");
  EXPECT_EQ(s.from, "10.213.245.1");
  EXPECT_EQ(s.since, "Dec 27 22:17");
  // Idle is 0 and known, but the leader is empty: this who prints no process id, and none may be
  // made up.
  EXPECT_EQ(s.idle_seconds, 0);
  EXPECT_EQ(s.leader, std::nullopt);
  ASSERT_EQ(r.history.size(), 3u);
  EXPECT_EQ(r.history[0].user, "quarn-key");
  EXPECT_EQ(r.history[0].from, "10.213.245.1");
  EXPECT_EQ(r.history[0].start, "Dec 27 22:17");
  EXPECT_EQ(r.history[0].end, "");
  EXPECT_EQ(r.history[2].tty, "system boot");
  // Here the boot row fills the host column, unlike the logind capture above, where it is empty.
  EXPECT_EQ(r.history[2].from, "7.3.0-fc-v793");
  // The note is a fixed text of the program, not a line of the output, and tells the reader about
  // the limits of this history.
  EXPECT_EQ(r.history_note, kBusyBoxLastNote);

  const std::pair<const char*, std::optional<std::int64_t>> idle[] = {
      {"old", 86400}, {"01:05", 3900}, {"?", std::nullopt}};
  for (const auto& [column, seconds] : idle) {
    // In this form the idle column comes before the date, the reverse of the WHO rows, and a local
    // login ends in a blank where the host would be.
    const auto one = parse_sessions_output(std::string("@@BBWHO\nroot pts/0 ") + column +
                                           " Jan  5 10:30:12 \n@@BBLAST\nroot  pts/0   Jan  5 10:30\n@@END\n");
    ASSERT_EQ(one.sessions.size(), 1u) << column;
    EXPECT_EQ(one.sessions[0].idle_seconds, seconds) << column;
    // The seconds are cut, but the double space that pads the day is kept as printed.
    EXPECT_EQ(one.sessions[0].since, "Jan  5 10:30");
    EXPECT_EQ(one.sessions[0].from, "") << "a local login has no host";
    ASSERT_EQ(one.history.size(), 1u);
    EXPECT_EQ(one.history[0].from, "");
  }
  // A header row alone gives no history, and the note hangs on there being rows to explain.
  EXPECT_EQ(parse_sessions_output("@@BBLAST\nUSER TTY HOST LOGIN TIME\n@@END\n").history_note, "")
      << "no logins, nothing to say about them";
}

TEST(UsersSessions, LogindBlocksAndLastLines) {
  // Each "##" block fails in its own way: 1 is a greeter, 2 is closing and 4 has no Id, so only c
  // is left. Its own fields are odd but must not drop it. The last rows cover a null address, an
  // end that is no time, and a start without seconds and year.
  const auto r = parse_sessions_output(
      "@@NOW\n1000\n@@LOGINCTL\n##1\nId=1\nName=a\nClass=greeter\n##2\nId=2\nName=b\nState=closing\n"
      "##3\nId=3\nName=c\nTimestamp=plain\nIdleSinceHint=2000000000\nLeader=x\n##4\nName=d\n"
      "@@LAST\nroot pts/0 0.0.0.0 Mon Jan 15 10:30:12 2024 - Mon Jan 15 11:30:12 2024  (01:00)\n"
      "root pts/1 1.2.3.4 Mon Jan 15 10:30:12 2024 - crash (00:05)\n"
      "root pts/2 1.2.3.4 Mon Jan 15 10:30 (00:05)\n\nbtmp begins x\n@@END\n");
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_EQ(r.sessions[0].user, "c");
  // A timestamp that does not have the usual form is shown as it came.
  EXPECT_EQ(r.sessions[0].since, "plain");
  // The hint lies after NOW, 2000 s against 1000 s even when read as microseconds, and the
  // difference is held at 0 instead of going negative.
  EXPECT_EQ(r.sessions[0].idle_seconds, 0);
  EXPECT_EQ(r.sessions[0].leader, std::nullopt);
  // The row for pts/2 has no full start time and is left out; the blank line before the note is
  // skipped as well.
  ASSERT_EQ(r.history.size(), 2u);
  EXPECT_EQ(r.history[0].from, "");
  EXPECT_EQ(r.history[0].end, "Jan 15 2024 11:30");
  EXPECT_EQ(r.history[0].duration, "01:00");
  // "crash" is a word and not a time, so it passes unchanged, and the duration after it is still
  // found.
  EXPECT_EQ(r.history[1].end, "crash");
  EXPECT_EQ(r.history[1].duration, "00:05");
  // The note is recognised by the form of the line, not by the name wtmp.
  EXPECT_EQ(r.history_note, "btmp begins x");
  EXPECT_FALSE(parse_sessions_output("@@NOW\n1\n@@WHO\n").complete);
  EXPECT_EQ(format_last_time("Mon Jan 15 10:30:12 2024"), "Jan 15 2024 10:30");
  EXPECT_EQ(format_last_time("crash"), "crash");
}

// Times are cut to hours and minutes by characters: a character beyond ASCII at the cut stays
// whole, so the answer stays writable as JSON.
TEST(UsersSessions, TimesCutByCharacters) {
  // The euro sign takes three bytes and is the fifth character of the clock, so a cut counted in
  // bytes would end inside it. The weekday and the zone are dropped.
  const auto r = parse_sessions_output(
      "@@NOW\n1000\n@@LOGINCTL\n##1\nId=1\nName=a\nTimestamp=Thu 2026-12-17 21:3\u20ac:44 UTC\n"
      "@@END\n");
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_EQ(r.sessions[0].since, "2026-12-17 21:3\u20ac");
  EXPECT_NO_THROW((void)to_json(r).dump());
  EXPECT_EQ(format_last_time("Mon Jan 15 10:3\u20ac:12 2024"), "Jan 15 2024 10:3\u20ac");
}

TEST(UsersKeysListing, CaptureAndLineForms) {
  const auto l = parse_keys_output(test::read_fixture("users/keys.txt"));
  EXPECT_TRUE(l.complete);
  EXPECT_EQ(l.file, "/home/quarn-key/.ssh/authorized_keys");
  ASSERT_EQ(l.keys.size(), 5u);
  EXPECT_EQ(l.keys[1].line_number, 4u);
  // The two spaces inside the comment survive, so the text is not split into words and joined
  // again.
  EXPECT_EQ(l.keys[1].comment, "work laptop  two spaces");
  EXPECT_EQ(l.keys[1].type, "ED25519");
  EXPECT_EQ(l.keys[1].bits, "256");
  EXPECT_EQ(l.keys[1].fingerprint, "SHA256:d6q3odBGPTmoYDsMRtDyXD0QYiTxESxfYaoDKVjOhQM");
  // A line that is no key is still listed, marked as not valid and with its raw text, so that
  // nothing in the file is hidden from the reader.
  EXPECT_FALSE(l.keys[2].valid);
  EXPECT_EQ(l.keys[2].raw, "not a key at all");
  // The blanks in front are kept too, as raw is the line exactly as it stands.
  EXPECT_EQ(l.keys[3].raw, "   # indented comment");
  EXPECT_EQ(l.keys[4].comment, "");
  EXPECT_EQ(l.keys[4].type, "RSA");
  EXPECT_EQ(l.keys[4].line_number, 7u);

  // A row is line number, fingerprint report and raw line, parted by the first two tabs; later
  // tabs belong to the raw line, as in "A\tB". The row that begins with "x" has no number, and the
  // last one has a report of just two words; neither gives a key. No END follows, so the listing
  // is incomplete.
  const auto tabs = parse_keys_output("@@FILE /f\n2\t256 SHA256:x c (ED25519)\tssh-ed25519 A\tB\nx\ty\n2\t1 2\tz\n");
  EXPECT_FALSE(tabs.complete);
  ASSERT_EQ(tabs.keys.size(), 1u);
  EXPECT_EQ(tabs.keys[0].raw, "ssh-ed25519 A\tB");
  // A single quote in the name closes the quoting, is written escaped, and opens it again: o'x
  // becomes 'o'\''x'. Without this the rest of the name would be read as shell text.
  EXPECT_NE(build_keys_script("o'x").find("u='o'\\''x'; \nh=$(getent"), std::string::npos);
}

TEST(UsersSudoListing, CaptureAndSentences) {
  const auto l = list_sudoers(test::read_fixture("users/sudo.txt"));
  EXPECT_TRUE(l.complete);
  EXPECT_NE(l.check.find("parsed OK"), std::string::npos);
  ASSERT_EQ(l.files.size(), 5u);
  EXPECT_EQ(l.files[0].path, "/etc/sudoers");
  EXPECT_EQ(l.files[0].mode, "440");
  EXPECT_EQ(l.files[0].owner, "root:root");
  EXPECT_FALSE(l.files[0].ignored_by_sudo);
  EXPECT_EQ(l.files[0].rules.back().readable, "Also reads /etc/sudoers.d");
  // A file without rules keeps its entry, so its mode and owner can still be shown.
  EXPECT_TRUE(l.files[2].rules.empty());
  EXPECT_TRUE(l.files[3].ignored_by_sudo);
  EXPECT_EQ(l.files[4].name, "quarn-test");
  EXPECT_TRUE(l.files[4].managed_by_quarn);

  // The cases take a rule apart: who, host, run-as, tags and command. A missing run-as means root,
  // as with "www"; a host other than ALL is added at the end, as with db1; and "#includedir" is a
  // directive in spite of its "#". A line without "=", like "deploy ALL", is no full rule and is
  // shown as it is.
  const std::pair<const char*, const char*> lines[] = {
      {"%sudo ALL=(ALL:ALL) ALL", "Members of group \u201Csudo\u201D may run any command as any user"},
      {"deploy ALL=(root) NOPASSWD: /usr/bin/systemctl restart app",
       "User \u201Cdeploy\u201D may run /usr/bin/systemctl restart app as root, without entering a password"},
      {"ALL ALL=(ALL) NOPASSWD: ALL", "Everyone may run any command as any user, without entering a password"},
      {"backup db1=(postgres) /usr/bin/pg_dump", "User \u201Cbackup\u201D may run /usr/bin/pg_dump as postgres (only on host db1)"},
      {"www ALL=/usr/sbin/nginx -s reload", "User \u201Cwww\u201D may run /usr/sbin/nginx -s reload as root"},
      {"@includedir /etc/sudoers.d", "Also reads /etc/sudoers.d"},
      {"#includedir /etc/sudoers.d", "Also reads /etc/sudoers.d"},
      {"Cmnd_Alias WEB = /usr/sbin/nginx", "Alias definition"},
      {"User_Alias\tX = a", "Alias definition"},
      {"Defaults:deploy !requiretty", "Setting: :deploy !requiretty"},
      {"deploy ALL=(:docker) /usr/bin/docker", "User \u201Cdeploy\u201D may run /usr/bin/docker as "},
      {"deploy ALL", "deploy ALL"},
  };
  for (const auto& [line, readable] : lines) EXPECT_EQ(classify_sudoers_line(line).readable, readable) << line;
  // The keyword must be a whole word: "User_Aliases" only starts with one and falls through to a
  // rule.
  EXPECT_EQ(classify_sudoers_line("User_Aliases x").kind, "rule");
  // The first header has a path and a trailing blank but no mode or owner, which stay empty while
  // the file is still listed. The second name ends in "~", and sudo skips such files in an
  // included directory.
  const auto bare = list_sudoers("@@FILES\n##FILE /etc/sudoers.d/x \n##FILE /etc/sudoers.d/app~ 1 a:b\n@@VISUDO\n");
  EXPECT_FALSE(bare.complete);
  EXPECT_EQ(bare.files[0].mode, "");
  EXPECT_EQ(bare.files[0].owner, "");
  EXPECT_TRUE(bare.files[1].ignored_by_sudo);
}

TEST(UsersFailedLogins, JournalCapture) {
  // The second argument is the desktop's clock. It is 0 here and does not matter, because the
  // reply has its own NOW, as the check on r.now shows.
  const auto r = parse_failed_logins(test::read_fixture("users/failed_journal.txt"), 0);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.source, "journalctl -u ssh -u sshd (last 7 days)");
  EXPECT_EQ(r.now, 1797543444);
  EXPECT_TRUE(r.fail2ban_installed);
  EXPECT_EQ(r.banned, std::vector<std::string>{"198.51.100.7"});
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].user, "nosuchuser");
  // sshd itself says whether the name is an account, by writing "invalid user" before it; no
  // lookup is made here.
  EXPECT_FALSE(r.entries[0].user_exists);
  EXPECT_EQ(r.entries[0].method, "password");
  EXPECT_EQ(r.entries[0].time, 1797543421);
  EXPECT_EQ(r.entries[2].user, "quarn-pw");
  EXPECT_TRUE(r.entries[2].user_exists);
  // Three tries on two names came from one address, and offenders are grouped by address, so there
  // is one.
  ASSERT_EQ(r.offenders.size(), 1u);
  EXPECT_EQ(r.offenders[0].ip, "10.213.216.1");
  EXPECT_EQ(r.offenders[0].last24h, 3u);
  EXPECT_EQ(r.offenders[0].users, (std::vector<std::string>{"quarn-pw", "nosuchuser"}));
  // Equal to the time of the first entry, the newest: last_seen is the latest try from the
  // address, 23 seconds before NOW.
  EXPECT_EQ(r.offenders[0].last_seen, 1797543421);
}

TEST(UsersFailedLogins, AuthLogCaptureAndBadLoginFallback) {
  const auto auth = parse_failed_logins(test::read_fixture("users/failed_authlog.txt"), 0);
  EXPECT_EQ(auth.source, "/var/log/auth.log");
  ASSERT_EQ(auth.entries.size(), 3u);
  EXPECT_EQ(auth.entries[2].time, 1797543412);

  // The same capture holds both a journal and a LASTB section, and above the journal was used.
  // Here JOURNAL is empty, so the bad-login database is read instead. The section is passed on
  // still encoded, and the line break after it keeps "@@F2B" at the start of a line.
  const auto lastb = parse_failed_logins(
      "@@NOW\n1797543444\n@@YEAR\n2026\n@@JOURNAL\n@@LASTB\n" +
      std::string(split_script_sections(test::read_fixture("users/failed_journal.txt")).at("LASTB")) +
      "\n@@F2B\n@@END\n", 0);
  EXPECT_EQ(lastb.source, "lastb (bad-login database)");
  ASSERT_EQ(lastb.entries.size(), 4u);
  EXPECT_EQ(lastb.entries[0].user, "quarn-pw");
  EXPECT_EQ(lastb.entries[0].method, "bad login (btmp)");
  // lastb cuts names to eight characters, so "nosuchuser" arrives as "nosuchus" and cannot be
  // matched with the full name from the journal.
  EXPECT_EQ(lastb.entries[3].user, "nosuchus");
  // An empty F2B section means that fail2ban is not there; a present one begins with "installed".
  EXPECT_FALSE(lastb.fail2ban_installed);
}

TEST(UsersFailedLogins, LineFormsAndCounts) {
  // NOW is 4 January 2025. The number in brackets ties lines together: sshd[77] tells of one try
  // in three lines and sshd[78] in two. The stamps are unix seconds, syslog dates or unreadable,
  // and each kind is checked below.
  const auto r = parse_failed_logins(
      "@@NOW\n1736000000\n@@YEAR\n2025\n" +
      log_section("AUTHLOG",
      "1700000000.5 h sshd[77]: Failed password for invalid user admin from 203.0.113.9 port 50522 ssh2\n"
      "1700000001 h sshd[77]: Invalid user admin from 203.0.113.9 port 50522\n"
      "1700000002 h sshd[77]: Connection closed by invalid user admin 203.0.113.9 port 50522 [preauth]\n"
      "x sshd[78]: Invalid user eve from 10.0.0.9 port 1\n"
      "x sshd[78]: Connection closed by invalid user eve 10.0.0.9 port 1 [preauth]\n"
      "Dec 31 23:59:59 h sshd[79]: Connection closed by authenticating user root 10.0.0.10 port 2 [preauth]\n"
      "Jan  5 10:00:00 h sshd-session[80]: Failed keyboard-interactive/pam for  from 10.0.0.1 port 3 ssh2\n"
      "Feb 29 10:00:00 h sshd[81]: Failed publickey for root from 10.0.0.1 port 3 ssh2\n"
      "x sshd[82]: Invalid user bob from 10.0.0.5 port 9 [preauth]\n") +
      "@@F2B\ninstalled\n10.0.0.9  10.0.0.1\n@@END\n",
      0);
  // Nine lines give five entries: 77 and 78 count once each, 79, 80 and 81 once each, and 82 not
  // at all, because "[preauth]" after the port does not fit the form of an "Invalid user" line.
  ASSERT_EQ(r.entries.size(), 5u);
  // Newest first: the reverse of the lines.
  EXPECT_EQ(r.entries[0].method, "publickey");
  // 2025 has no 29 February, so the time is empty, but the try itself is kept.
  EXPECT_EQ(r.entries[0].time, std::nullopt);
  EXPECT_EQ(r.entries[1].method, "keyboard-interactive/pam");
  // sshd logged an empty name, leaving two blanks before "from"; the entry must not take "from"
  // for the user.
  EXPECT_EQ(r.entries[1].user, "");
  // 5 January lies a day ahead of NOW and still keeps the year 2025, so a small lead does not push
  // a stamp back a year.
  EXPECT_EQ(r.entries[1].time, 1736071200);
  // Only a closing line exists for sshd[79], with no failure before it, so the method says that
  // the client left. "authenticating user" marks the name as a real account.
  EXPECT_EQ(r.entries[2].method, "gave up before logging in (key not accepted or cancelled)");
  EXPECT_TRUE(r.entries[2].user_exists);
  // With the year 2025 this would lie nearly twelve months ahead, so 2024 is taken: one second
  // before the new year.
  EXPECT_EQ(r.entries[2].time, 1735689599);
  // With no "Failed" line for sshd[78], the "Invalid user" line supplies the entry.
  EXPECT_EQ(r.entries[3].method, "unknown user");
  EXPECT_EQ(r.entries[3].user, "eve");
  // The "Failed password" line stands for all three lines of sshd[77], and the half second of its
  // stamp is dropped.
  EXPECT_EQ(r.entries[4].time, 1700000000);
  EXPECT_EQ(r.banned, (std::vector<std::string>{"10.0.0.9", "10.0.0.1"}));
  ASSERT_EQ(r.offenders.size(), 4u);
  EXPECT_EQ(r.offenders[0].ip, "10.0.0.1");
  // Both tries count, though one has no time: an entry that cannot be dated is taken as recent
  // instead of vanishing from the count. Offenders with more recent tries come first.
  EXPECT_EQ(r.offenders[0].last7d, 2u);
  EXPECT_TRUE(r.offenders[0].banned);
  // The empty name of the other try is not listed as a user.
  EXPECT_EQ(r.offenders[0].users, std::vector<std::string>{"root"});
  EXPECT_EQ(r.offenders[1].ip, "10.0.0.9");
  EXPECT_EQ(r.offenders[2].ip, "10.0.0.10");
  EXPECT_EQ(r.offenders[3].ip, "203.0.113.9");
  // 1700000000 is more than 400 days before NOW, so nothing counts for the week and the address
  // comes last, yet it keeps its last_seen.
  EXPECT_EQ(r.offenders[3].last7d, 0u);
  EXPECT_EQ(r.offenders[3].last_seen, 1700000000);
}

TEST(UsersFailedLogins, TheAddressIsSshdsNeverTheUserName) {
  // The user name is the client's to choose: one holding " from 10.9.9.9 port 1" once named
  // 10.9.9.9 as the offender while the tries came from 203.0.113.7.
  const std::string names[] = {"evil from 10.9.9.9 port 1",
                               "x from 10.9.9.9 port 1 ssh2",
                               "a from 10.9.9.9 port 1 ssh2: RSA SHA256:x",
                               " from 10.9.9.9",
                               "$(id) | -x '\"",
                               "10.9.9.9 port 2 [preauth]"};
  for (const auto& name : names) {
    const std::string out =
        "@@NOW\n1736000000\n@@YEAR\n2025\n" +
        log_section("JOURNAL", "1735999000 h sshd[7]: Invalid user " + name + " from 203.0.113.7 port 4242\n" +
        "1735999001 h sshd[7]: Failed password for invalid user " + name +
        " from 203.0.113.7 port 4242 ssh2\n" +
        "1735999002 h sshd[8]: Failed publickey for " + name +
        " from 203.0.113.7 port 4243 ssh2: ED25519 SHA256:abc\n" +
        "1735999003 h sshd[9]: Connection closed by authenticating user " + name +
        " 203.0.113.7 port 4244 [preauth]\n") + "@@END\n";
    const auto r = parse_failed_logins(out, 0);
    // Four lines, three entries: the first two share sshd[7] and are one try.
    ASSERT_EQ(r.entries.size(), 3u) << name;
    for (const auto& e : r.entries) {
      EXPECT_EQ(e.ip, "203.0.113.7") << name;
      // The name comes back whole, with its leading blank and its own "from" and "port", so it is
      // neither trimmed nor cut at a word of the log format.
      EXPECT_EQ(e.user, name);
    }
    ASSERT_EQ(r.offenders.size(), 1u) << name;
    EXPECT_EQ(r.offenders[0].ip, "203.0.113.7");
  }
  // lastb begins each row with the name that was tried: a name of the reply's markers is a name.
  const auto bad = parse_failed_logins(
      "@@NOW\n1797543444\n@@YEAR\n2026\n@@JOURNAL\n" +
          log_section("LASTB",
                      "@@F2B    ssh:notty    10.9.9.9 Mon Dec 28 10:00:00 2026 - Mon Dec 28 10:00:00 2026  (00:00)\n"
                      "installed ssh:notty   10.9.9.8 Mon Dec 28 10:00:01 2026 - Mon Dec 28 10:00:01 2026  (00:00)\n") +
          "@@F2B\n",
      0);
  // The row that begins with "installed" was inside the encoded log, so it must not count as the
  // answer of the F2B section, which is empty.
  EXPECT_FALSE(bad.fail2ban_installed);
  EXPECT_FALSE(bad.complete) << "no END";
  ASSERT_EQ(bad.entries.size(), 2u);
  EXPECT_EQ(bad.entries[1].user, "@@F2B");
  EXPECT_EQ(bad.entries[1].ip, "10.9.9.9");
  // END is there, but a section that does not decode leaves the report incomplete all the same.
  EXPECT_FALSE(parse_failed_logins("@@JOURNAL\nnot base64!\n@@END\n", 0).complete);
}

TEST(UsersFailedLogins, YearFallsBackToTheReportClock) {
  // No YEAR: a December stamp read early in January 2025 belongs to 2024, from the server's clock.
  const auto r = parse_failed_logins(
      "@@NOW\n1736000000\n" +
          log_section("AUTHLOG", "Dec 30 10:00:00 h sshd[1]: Failed password for a from 1.2.3.4 port 1 ssh2\n") +
          "@@END\n",
      0);
  ASSERT_EQ(r.entries.size(), 1u);
  // NOW gives 2025, and 30 December 2025 would be almost a year ahead, so the stamp is placed in
  // 2024.
  EXPECT_EQ(r.entries[0].time, 1735552800);
  // No NOW either: the desktop's clock decides the year.
  const auto d = parse_failed_logins(
      log_section("AUTHLOG", "Mar  1 00:00:00 h sshd[1]: Failed password for a from 1.2.3.4 port 1 ssh2\n") +
          "@@END\n",
      1772323200);
  EXPECT_EQ(d.now, 1772323200);
  // The stamp equals the clock to the second: a time that is not ahead keeps the current year,
  // 2026.
  EXPECT_EQ(d.entries[0].time, 1772323200);
}

TEST(UsersFailedLogins, Stamps) {
  EXPECT_EQ(syslog_stamp_to_unix(2024, "Jan", "5", "07:08:09"), 1704438489);
  // The day is checked against the calendar of the year, instead of rolling over to 1 March.
  EXPECT_EQ(syslog_stamp_to_unix(2025, "Feb", "29", "00:00:00"), std::nullopt);
  // Month names must match in case, as syslog writes them.
  EXPECT_EQ(syslog_stamp_to_unix(2024, "jan", "5", "07:08:09"), std::nullopt);
  // The offset is subtracted: 07:08:09 at +02:00 is 05:08:09 UTC, 7200 s less than the same clock
  // with Z on the next line. The fraction is ignored.
  EXPECT_EQ(iso_instant_to_unix("2024-05-06T07:08:09.123456+02:00"), 1714972089);
  EXPECT_EQ(iso_instant_to_unix("2024-05-06T07:08:09Z"), 1714979289);
  // Without a zone the text does not name one instant, so it is refused instead of being taken as
  // UTC.
  EXPECT_EQ(iso_instant_to_unix("2024-05-06T07:08:09"), std::nullopt);
  // The offset may come without its colon and gives the same instant.
  EXPECT_EQ(iso_instant_to_unix("2024-05-06T07:08:09+0200"), 1714972089);
  // Seconds that cannot be read: refused before the date reader, which would convert an
  // uninitialised value (the sanitizers of the fuzz build stop on it).
  EXPECT_EQ(iso_instant_to_unix("2024-05-06T07:08:x9+02:00"), std::nullopt);
  EXPECT_EQ(iso_instant_to_unix("2024-05-06T07:08:Z"), std::nullopt);
  EXPECT_EQ(syslog_stamp_to_unix(2024, "Jan", "5", "07:08:"), std::nullopt);
}

TEST(UsersCreate, ScriptAndPlan) {
  // One script serves both tool sets and picks at run time. useradd takes all groups in one list;
  // the adduser branch adds them one by one, joined with && so that a failed step stops the rest.
  // Each value is in single quotes, so the shell does not split "Deploy Bot".
  EXPECT_EQ(build_create_user_script("deploy", "Deploy Bot", "/bin/bash", true, {"sudo", "docker"}),
            std::string(kScriptPrefix) +
                "if command -v useradd >/dev/null 2>&1; then useradd -m -s '/bin/bash' -c 'Deploy Bot' -G 'sudo,docker' 'deploy'; else adduser -D -s '/bin/bash' -g 'Deploy Bot' 'deploy' && addgroup 'deploy' 'sudo' && addgroup 'deploy' 'docker'; fi");
  // Empty values drop their option altogether: no -c or -g, no -G and no addgroup. Without a home
  // the flags are -M and -H.
  EXPECT_EQ(build_create_user_script("d", "", "/bin/sh", false, {}),
            std::string(kScriptPrefix) +
                "if command -v useradd >/dev/null 2>&1; then useradd -M -s '/bin/sh' 'd'; else adduser -D -H -s '/bin/sh' 'd'; fi");
  // Keys made only of blanks count as none given, so the plan succeeds with no key lines.
  NewUser u{"deploy", "", "/bin/bash", true, std::nullopt, "  \n ", true, {"wheel"}};
  const std::vector<std::string> groups = {"sudo", "wheel", "docker"};
  auto plan = plan_create_user(u, {"root"}, groups, {"sudo", "wheel"});
  ASSERT_TRUE(plan) << plan.error();
  // The chosen groups come first, then the first admin group, "sudo", is added for the
  // administrator, even though "wheel" is an admin group too.
  EXPECT_EQ(plan->groups, (std::vector<std::string>{"wheel", "sudo"}));
  EXPECT_TRUE(plan->key_lines.empty());
  // The admin group is already chosen here and must not be listed twice.
  u.groups = {"sudo"};
  EXPECT_EQ(plan_create_user(u, {}, groups, {"sudo"})->groups, std::vector<std::string>{"sudo"});
  EXPECT_EQ(plan_create_user(u, {"deploy"}, groups, {}).error(), "\u201Cdeploy\u201D already exists.");
  // This text is not blank, so keys were meant, but it holds no key: an error, unlike the blank
  // case above.
  u.keys = "# only a comment\n";
  EXPECT_EQ(plan_create_user(u, {}, groups, {}).error(), "Paste at least one public key.");
  // Each wrong field is put right before the next is tried, so the message that comes back belongs
  // to the rule under test.
  u.keys.clear();
  // A lone CR counts as a line break too, not only LF.
  u.password = "a\rb";
  EXPECT_EQ(plan_create_user(u, {}, groups, {}).error(), "A password cannot contain a line break.");
  u.password.reset();
  // A group must be one of the server's own, so a name that looks like an option is refused before
  // any script is built.
  u.groups = {"-G0"};
  EXPECT_EQ(plan_create_user(u, {}, groups, {}).error(), "Group \u201C-G0\u201D does not exist.");
}

}  // namespace
}  // namespace quarn::users
