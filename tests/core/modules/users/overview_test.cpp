// The users overview parser on output captured from the test host, and on the edge cases that
// decide its derived fields.
#include <gtest/gtest.h>

#include "core/modules/users/identity.hpp"
#include "core/modules/users/overview.hpp"
#include "core/modules/users/sections.hpp"
#include "core/store/backup_envelope.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::users {
namespace {

// Scans the users in order and returns a reference into `d`, so the directory must outlive the
// result; the callers below pass a named local for that reason. A missing name throws with the
// name in the message, which ends the test there instead of letting later checks read a wrong
// account.
const UserAccount& account(const UserDirectory& d, std::string_view name) {
  for (const auto& a : d.users)
    if (a.name == name) return a;
  throw std::runtime_error("no account " + std::string(name));
}

TEST(UsersSections, SplitsHeadersArgumentsAndBlankLines) {
  // "junk" stands before the first header and is dropped. A comes twice and the later text
  // replaces the earlier, so "x" is gone. The words after B go under a key of their own, "B#arg",
  // which makes three keys in all: A, B and B#arg.
  const auto s = split_script_sections("junk\n@@A\nx\n\n x \n@@B arg one\n@@A\nz\n");
  EXPECT_EQ(s.at("A"), "z\n");
  EXPECT_EQ(s.at("B"), "");
  EXPECT_EQ(s.at("B#arg"), "arg one");
  EXPECT_EQ(s.size(), 3u);
  const auto lines = section_lines(find_section(s, "A"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "z");
  // A section that is not there reads as no lines, so callers need no check between find_section
  // and section_lines.
  EXPECT_TRUE(section_lines(find_section(s, "C")).empty());
  // Two at signs alone are a header with an empty name, while a single one is ordinary text of
  // that section.
  EXPECT_EQ(split_script_sections("@@\n@\n").at(""), "@\n");
  // A blank after the name with nothing behind it is no argument, so the "#arg" key is left out
  // instead of being stored empty.
  EXPECT_FALSE(split_script_sections("@@N \n").contains("N#arg"));
  EXPECT_TRUE(split_script_sections("no header\n").empty());
  // Lines made of blanks and tabs are skipped, but a line that is kept is not trimmed.
  const auto spaced = split_script_sections("@@A\n  kept  \n \t\n");
  ASSERT_EQ(section_lines(find_section(spaced, "A")).size(), 1u);
  EXPECT_EQ(section_lines(find_section(spaced, "A"))[0], "  kept  ");
}

TEST(UsersOverview, CapturedFromTheTestHost) {
  const auto d = parse_users_overview(test::read_fixture("users/overview.txt"));
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.uid_min, 1000u);
  EXPECT_EQ(d.admin_groups, std::vector<std::string>{"sudo"});
  EXPECT_FALSE(d.shells.empty());

  // UID 0 alone makes an administrator, and the reason is given in words. The uid also lies below
  // UID_MIN, so the account counts as a system one.
  const auto& root = account(d, "root");
  EXPECT_TRUE(root.is_admin);
  EXPECT_EQ(root.admin_via, std::vector<std::string>{"root account (UID 0)"});
  EXPECT_TRUE(root.is_system);
  EXPECT_EQ(root.key_count, 1u);
  EXPECT_EQ(root.last_login_from, "10.213.216.1");
  EXPECT_EQ(root.last_login, "Dec 17 2026 21:37");

  const auto& nopw = account(d, "quarn-nopw");
  EXPECT_TRUE(nopw.is_admin);
  EXPECT_TRUE(nopw.nopasswd);
  EXPECT_EQ(nopw.admin_via, std::vector<std::string>{"a sudoers rule for this user"});
  EXPECT_FALSE(nopw.is_system);

  const auto& sudo = account(d, "quarn-sudo");
  EXPECT_TRUE(sudo.is_admin);
  EXPECT_FALSE(sudo.nopasswd);

  // An account whose sudo rules fall short of everything has limited_sudo without is_admin; the
  // two flags are kept apart so that a narrow rule does not look like full rights.
  const auto& pw = account(d, "quarn-pw");
  EXPECT_FALSE(pw.is_admin);
  EXPECT_TRUE(pw.limited_sudo);
  EXPECT_EQ(pw.password, PasswordState::set);

  const auto& nosudo = account(d, "quarn-nosudo");
  EXPECT_FALSE(nosudo.is_admin);
  EXPECT_FALSE(nosudo.limited_sudo);
  EXPECT_EQ(account(d, "quarn-key").key_count, 4u);
  EXPECT_TRUE(account(d, "daemon").never_logged_in);
  EXPECT_FALSE(account(d, "daemon").can_log_in);
  EXPECT_TRUE(account(d, "nobody").is_system);

  // primary_of is the reverse of an account's primary group: it names the accounts whose own gid
  // points at this group, which the member list of a group file need not hold.
  for (const auto& g : d.groups) {
    if (g.name == "quarn-pw") {
      EXPECT_EQ(g.primary_of, std::vector<std::string>{"quarn-pw"});
    }
  }

  // The first key is checked at both levels because the order of the fields is part of the output:
  // a JSON object that sorted its keys would not put "name" ahead of fields such as "admin_via".
  const auto j = to_json(d);
  EXPECT_EQ(j.begin().key(), "users");
  EXPECT_EQ(j["users"][0].begin().key(), "name");
  EXPECT_EQ(j["users"][0]["password"], password_state_text(account(d, "root").password));
}

// A section as the overview script prints it.
std::string sec(std::string_view name, std::string_view text) {
  // Base64 holds neither line breaks nor "|", so a text of many lines stays one record and cannot
  // be cut by its own content.
  return "SEC|" + std::string(name) + "|" + store::encode_base64_text(text) + "\n";
}

// A small overview in the script's own form, for the derivations the test host does not show.
std::string overview(std::string_view passwd, std::string_view group, std::string_view extra) {
  // `extra` must already be made of sec() records. UID_MIN is 500 so that uids such as 600 count
  // as ordinary accounts, and today is day 20000, the number the expiry cases are set against. The
  // END record is what makes the result complete.
  return sec("DEFS", "UID_MIN 500\n") + sec("PASSWD", passwd) + sec("GROUP", group) +
         std::string(extra) + sec("TODAY", "20000\n") + "END|1\n";
}

// A section's text is one record: lines in it that look like headers or the end stay its own.
TEST(UsersSections, RecordsKeepTheirLinesAndTheEnd) {
  const std::string passwd =
      "@@END:x:1010:1010::/home/@@END:/bin/sh\n@@GROUP x:x:1011:1011::/:/bin/sh\n"
      "later:x:1012:1012::/home/later:/bin/sh\n";
  const auto d = parse_users_overview(overview(passwd, "@@END:x:1010:\n", ""), 0);
  ASSERT_EQ(d.users.size(), 3u);
  EXPECT_EQ(d.users[0].name, "@@END");
  EXPECT_EQ(d.users[1].name, "@@GROUP x");
  EXPECT_EQ(d.users[2].name, "later");
  ASSERT_EQ(d.groups.size(), 1u);
  EXPECT_EQ(d.groups[0].name, "@@END");
  EXPECT_TRUE(d.complete);
  // A section that does not decode, or a reply without its end, is not the whole directory.
  EXPECT_FALSE(parse_users_overview("SEC|PASSWD|!!\nEND|1\n", 0).complete);
  EXPECT_FALSE(parse_users_overview(sec("PASSWD", passwd), 0).complete);
  // An incomplete reply still yields what could be read: all three accounts are there, and only
  // the flag tells the caller not to take them for the whole list.
  EXPECT_EQ(parse_users_overview(sec("PASSWD", passwd), 0).users.size(), 3u);
}

// An account named with bytes that are not UTF-8 (useradd takes them) reaches the page as text.
TEST(UsersSections, NamesThatAreNotUtf8ReachThePageAsText) {
  // The literal is split before "b" because b is a hex digit and would be taken into the \x98
  // escape. Each of the two bad bytes becomes one U+FFFD, which is EF BF BD in UTF-8, so the name
  // keeps its length in characters.
  const auto d = parse_users_overview(overview("a\xff\x98" "b:x:1010:1010::/home/a:/bin/sh\n", "g\xc3:x:1010:\n", ""), 0);
  ASSERT_EQ(d.users.size(), 1u);
  EXPECT_EQ(d.users[0].name, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  ASSERT_EQ(d.groups.size(), 1u);
  // The group name ends in a lone lead byte; dump would throw on it if only account names were
  // converted.
  EXPECT_NO_THROW((void)to_json(d).dump());
}

TEST(UsersOverview, DerivedFieldsFollowTheirRules) {
  // The rows are built to disagree with each other: alice is locked in SHADOW but P in PASSWD_S,
  // bob's gid has no group, and a stray line stands before the first "##" account of the SUDO
  // section.
  const auto d = parse_users_overview(overview(
      "alice:x:600:600:Alice A,Room 1,555:/home/alice:/bin/bash\n"
      "bob:x:601:999:Bob:/home/bob:/usr/sbin/nologin\n"
      "carol:x:602:600::/home/carol:\n"
      "bad:x:abc:1::/:/bin/sh\n"
      "short:x:1:1::/\n"
      "nobody:x:65534:65534::/:/bin/false\n",
      "alice:x:600:alice,bob\nsudo:x:27:carol\nwheel:x:10:alice,bob\nzz:x:700:bob\naa:x:701:bob\n",
      sec("ADMIN_GROUPS", "sudo\n") +
          sec("SHADOW", "alice:locked:\nbob:set:1\ncarol:set:20001\n") +
          sec("PASSWD_S", "alice P 01/01/2024 0 99999 7 -1\ncarol L\n") +
          sec("PROCS", "      3 600\n 2 601 extra\n 5 alice\n") +
          sec("SUDO", "stray\n##alice\n    (root) /usr/bin/id\n##carol\n    (ALL : ALL) NOPASSWD: ALL\n"
                      "##bob\n    (ALL) ALL, !/bin/sh\n")),
      0);
  // Six rows give four accounts: "bad" has a uid that is no number and "short" has too few fields,
  // so both are left out without spoiling the rest.
  ASSERT_EQ(d.users.size(), 4u);
  const auto& alice = account(d, "alice");
  EXPECT_EQ(alice.full_name, "Alice A");
  EXPECT_EQ(alice.primary_group, "alice");
  // Only supplementary groups are listed. alice is also named as a member of group 600, but that
  // is her primary group, so just "wheel" remains.
  EXPECT_EQ(alice.groups, (std::vector<std::string>{"wheel"}));
  EXPECT_EQ(alice.password, PasswordState::locked);
  // Counts are matched by uid: "3 600" is hers, while "5 alice" adds nothing. The row for 601 has
  // a third word and is skipped, which leaves bob at 0 below.
  EXPECT_EQ(alice.process_count, 3u);
  EXPECT_TRUE(alice.limited_sudo);
  EXPECT_FALSE(alice.is_admin);
  EXPECT_FALSE(alice.is_system);

  const auto& bob = account(d, "bob");
  // No group has gid 999, so the number itself stands in as the name.
  EXPECT_EQ(bob.primary_group, "999");
  // Sorted by name, not in the order of the group file, where zz comes before aa.
  EXPECT_EQ(bob.groups, (std::vector<std::string>{"aa", "alice", "wheel", "zz"}));
  // Expiry day 1 is long before day 20000.
  EXPECT_TRUE(bob.account_disabled);
  EXPECT_FALSE(bob.can_log_in);
  EXPECT_EQ(bob.process_count, 0u);
  // "ALL, !/bin/sh" takes a command away and so is not full rights, and wheel is not among
  // ADMIN_GROUPS here, so membership does not help either.
  EXPECT_FALSE(bob.is_admin);

  const auto& carol = account(d, "carol");
  // An empty shell field means the system's default shell, not a missing one, so the login works.
  EXPECT_TRUE(carol.can_log_in);
  EXPECT_FALSE(carol.account_disabled);
  EXPECT_TRUE(carol.is_admin);
  EXPECT_TRUE(carol.nopasswd);
  // She has a full rule from `sudo -l` too, yet only the group is named: the rule is explained by
  // the membership and gets no second reason.
  EXPECT_EQ(carol.admin_via, std::vector<std::string>{"member of group \u201Csudo\u201D"});
  // Uid 65534 is far above UID_MIN, so the lower bound alone would call this an ordinary account.
  EXPECT_TRUE(account(d, "nobody").is_system);
}

TEST(UsersOverview, PasswordFromStatusWordWithoutShadow) {
  const std::pair<const char*, PasswordState> cases[] = {{"L", PasswordState::locked},
                                                         {"LK", PasswordState::locked},
                                                         {"NP", PasswordState::empty},
                                                         {"PS", PasswordState::set},
                                                         {"X", PasswordState::unknown}};
  for (const auto& [word, state] : cases) {
    const auto d = parse_users_overview(
        overview("u:x:1000:1000::/h:/bin/sh\n", "",
                 sec("SHADOW", "u:locked:\n") + sec("PASSWD_S", "u " + std::string(word) + "\n")),
        0);
    // SHADOW says locked in each round, so the status word must not change the answer, not even
    // "NP" or "PS".
    EXPECT_EQ(d.users[0].password, PasswordState::locked) << "shadow wins for " << word;
    const auto without = parse_users_overview(
        overview("u:x:1000:1000::/h:/bin/sh\n", "", sec("PASSWD_S", "u " + std::string(word) + "\n")),
        0);
    EXPECT_EQ(without.users[0].password, state) << word;
  }
}

TEST(UsersOverview, ExpiryAgainstToday) {
  // Expiry is a day number and the account is disabled from that day on: 20000 equals today and
  // counts, 20001 does not yet. Empty and "0" both mean no expiry.
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"", false}, {"0", false}, {"20000", true}, {"20001", false}};
  for (const auto& [expiry, disabled] : cases) {
    const auto d = parse_users_overview(
        overview("u:x:1000:1000::/h:/bin/sh\n", "", sec("SHADOW", "u:set:" + std::string(expiry) + "\n")),
        0);
    EXPECT_EQ(d.users[0].account_disabled, disabled) << expiry;
  }
  // Built without overview() because TODAY has to be unreadable. "soon" is no number, so the day
  // passed as the second argument decides: 20000 against expiry 20000 is disabled.
  const auto fallback = parse_users_overview(
      sec("PASSWD", "u:x:1000:1000::/h:/bin/sh\n") + sec("SHADOW", "u:set:20000\n") +
          sec("TODAY", "soon\n") + "END|1\n",
      20000);
  EXPECT_TRUE(fallback.users[0].account_disabled);
}

TEST(UsersOverview, LastlogLines) {
  const std::string text =
      "Username         Port     From             Latest\n"
      "alice            pts/0    192.0.2.4        Mon Jan 15 10:30:12 +0000 2024\n"
      "bob              tty1                      Tue Feb  6 08:01:59 +0000 2024\n"
      "carol                                      **Never logged in**\n"
      "erin             pts/1    192.0.2.5        Mon Jan 15 10:3\u00e9:12 +0000 2024\n"
      "dan  x\n";
  const auto m = parse_lastlog(&text);
  // Weekday, seconds and zone are dropped and the year moves ahead of the clock.
  EXPECT_EQ(m.at("alice").last_login, "Jan 15 2024 10:30");
  EXPECT_EQ(m.at("alice").from, "192.0.2.4");
  // bob's row has a port but no host; the blank column must stay empty instead of taking in the
  // weekday that follows.
  EXPECT_EQ(m.at("bob").from, "");
  EXPECT_EQ(m.at("bob").last_login, "Feb 6 2024 08:01");
  EXPECT_TRUE(m.at("carol").never);
  // The clock is cut to five characters. The last one takes two bytes, so a cut at five bytes
  // would leave half of it.
  EXPECT_EQ(m.at("erin").last_login, "Jan 15 2024 10:3\u00e9");
  EXPECT_FALSE(m.contains("Username"));
  EXPECT_FALSE(m.contains("dan"));
}

TEST(UsersOverview, RulesThatGrantEverything) {
  EXPECT_TRUE(sudo_rule_grants_all("(ALL : ALL) ALL"));
  // Tags in front of the command and blanks around the rule do not matter.
  EXPECT_TRUE(sudo_rule_grants_all("  (ALL) NOPASSWD: SETENV:ALL "));
  EXPECT_FALSE(sudo_rule_grants_all("(ALL) /usr/bin/id"));
  EXPECT_FALSE(sudo_rule_grants_all("(ALL) ALL, !/bin/sh"));
  // Without a run-as part in parentheses the text is not a rule as `sudo -l` prints it, so it
  // grants nothing.
  EXPECT_FALSE(sudo_rule_grants_all("ALL"));
}

TEST(UsersIdentity, ProbeLines) {
  // A CR at the end of a line is removed, "/dev/" is taken off the terminal, and of the four
  // connection fields the first, the client's address, is kept.
  auto id = parse_identity("user:alice\r\nsid:7\ntty:/dev/pts/3\nconn:192.0.2.1 5000 192.0.2.2 22\n",
                           "saved");
  EXPECT_EQ(id.user, "alice");
  EXPECT_EQ(id.session_id, "7");
  EXPECT_EQ(id.tty, "pts/3");
  EXPECT_EQ(id.from, "192.0.2.1");
  id = parse_identity("", "saved");
  EXPECT_EQ(id.user, "saved");
  EXPECT_EQ(id.tty, "");
  // The saved name is used only when no user line came at all. A user line that is present but
  // empty is an answer and stays empty.
  EXPECT_EQ(parse_identity("user:\n", "saved").user, "");
}

// What the probe printed over the loopback sshd: through an exec channel (no terminal, no login
// session) and through a terminal, whose lines end in CR LF.
TEST(UsersIdentity, CapturedProbeOutput) {
  // The saved name differs from the captured one, so a parser that fell back to it would be
  // noticed.
  const auto exec = parse_identity(test::read_fixture("users/identity_exec.txt"), "saved");
  EXPECT_EQ(exec.user, "quarn-key");
  EXPECT_EQ(exec.session_id, "");
  EXPECT_EQ(exec.tty, "");
  EXPECT_EQ(exec.from, "127.0.0.1");
  const auto pty = parse_identity(test::read_fixture("users/identity_pty.txt"), "saved");
  EXPECT_EQ(pty.user, "quarn-key");
  EXPECT_EQ(pty.tty, "pts/0");
  EXPECT_EQ(pty.from, "127.0.0.1");
}

}  // namespace
}  // namespace quarn::users
