// The change reader's texts and the plan builder's checks and commands.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/users/change.hpp"
#include "core/modules/users/sections.hpp"
#include "core/modules/users/sudo_rules.hpp"

namespace quarn::users {
namespace {

// The "bad json: " prefix separates text that is not JSON from a change the reader refuses, whose
// message is passed on unaltered.
std::expected<Change, std::string> read(std::string_view text) {
  auto doc = json::read_document(text);
  if (!doc) return std::unexpected("bad json: " + doc.error());
  return change_from_json(*doc);
}

TEST(UsersChangeReader, KindsFieldsAndMessages) {
  // `leader` is the one field shown here that may be absent, and null means the same as absent.
  // The other kinds name the field that is missing.
  auto end = read(R"({"kind":"endSession","sessionId":"","tty":"pts/1"})");
  ASSERT_TRUE(end) << end.error();
  EXPECT_FALSE(std::get<change::EndSession>(*end).leader);
  end = read(R"({"kind":"endSession","sessionId":"","tty":"pts/1","leader":null})");
  ASSERT_TRUE(end) << end.error();
  EXPECT_FALSE(std::get<change::EndSession>(*end).leader);
  end = read(R"({"kind":"endSession","sessionId":"3","tty":"","leader":77})");
  EXPECT_EQ(std::get<change::EndSession>(*end).leader, 77);

  EXPECT_EQ(read(R"({"kind":"keyOnly","user":"a"})").error(), "missing field `on`");
  EXPECT_EQ(read(R"({"kind":"delete","user":"a","removeHome":true})").error(),
            "missing field `killProcesses`");
  // keyCount is an unsigned 32-bit number: -1 and 4294967296 (2 to the 32nd) fall just outside,
  // while 4294967295 is the largest value and must arrive unchanged.
  EXPECT_FALSE(read(R"({"kind":"removeKey","user":"a","raw":"x","keyCount":-1})"));
  EXPECT_FALSE(read(R"({"kind":"removeKey","user":"a","raw":"x","keyCount":4294967296})"));
  EXPECT_EQ(std::get<change::RemoveKey>(
                *read(R"({"kind":"removeKey","user":"a","raw":"x","keyCount":4294967295})"))
                .key_count,
            4294967295u);
  // Unknown fields are ignored, so a sender may add one without being refused.
  EXPECT_TRUE(read(R"({"kind":"setFullName","user":"a","fullName":"A","extra":1})"));
  // Kinds are matched with their exact case. The error lists the accepted names, and the two
  // checks pin the start of that list and a neighbouring pair in it.
  const auto unknown = read(R"({"kind":"setfullname","user":"a"})").error();
  EXPECT_NE(unknown.find("unknown variant `setfullname`, expected one of `setFullName`"),
            std::string::npos)
      << unknown;
  EXPECT_NE(unknown.find("`addNopasswd`, `removeNopasswd`"), std::string::npos) << unknown;
  EXPECT_EQ(read(R"({"user":"a"})").error(), "missing field `kind`");
  // A repeated field is an error even when both values agree, so neither the first nor the last
  // one wins silently.
  EXPECT_EQ(read(R"({"kind":"makeAdmin","kind":"makeAdmin","user":"a"})").error(),
            "duplicate field `kind`");
  EXPECT_EQ(read(R"({"kind":"makeAdmin","user":"a","user":"b"})").error(), "duplicate field `user`");
  EXPECT_NE(read(R"("makeAdmin")").error().find("internally tagged enum Change"), std::string::npos);
  // Unlike `leader`, a required string does not accept null.
  EXPECT_NE(read(R"({"kind":"setShell","user":"a","shell":null})").error().find("invalid type: null"),
            std::string::npos);
  // In the array form the kind comes first and the fields follow by position.
  auto array = read(R"(["addKeys","bob","ssh-ed25519 AAAA"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(std::get<change::AddKeys>(*array).user, "bob");
  // The "2 elements" in the message are the fields after the kind, user and pasted keys. This
  // array supplies only one of them.
  EXPECT_NE(read(R"(["addKeys","bob"])").error().find("struct variant Change::AddKeys with 2 elements"),
            std::string::npos);
}

// Builds an account with a password set and gid equal to uid. For bob that gives gid 1001 although
// his group staff has 50, so the expectations below rest on group names, not on matching numbers.
// The admin groups are also stored apart from the ordinary `groups` list, which the caller fills
// when a test needs it.
UserAccount make(std::string name, std::uint32_t uid, std::string primary,
                 std::vector<std::string> admin_groups = {}) {
  UserAccount a;
  a.name = std::move(name);
  a.uid = uid;
  a.gid = uid;
  a.primary_group = std::move(primary);
  a.admin_groups = std::move(admin_groups);
  a.password = PasswordState::set;
  return a;
}

// Each account stands for a different way to hold or lose access. me has one key, a locked
// password and admin rights through sudo alone, so losing any of these matters. bob is in both
// admin groups, ruled has rights only through a sudoers rule, and nokeys gets neither keys nor
// rights.
UserDirectory directory() {
  UserDirectory d;
  // The order counts: granting admin rights picks sudo, the first entry, and the plan for removing
  // them goes through sudo before wheel.
  d.admin_groups = {"sudo", "wheel"};
  auto root = make("root", 0, "root");
  auto me = make("me", 1000, "me", {"sudo"});
  me.key_count = 1;
  me.password = PasswordState::locked;
  auto bob = make("bob", 1001, "staff", {"sudo", "wheel"});
  bob.groups = {"sudo", "wheel"};
  auto ruled = make("ruled", 1002, "ruled");
  ruled.admin_via = {"a sudoers rule for this user"};
  auto nokeys = make("nokeys", 1004, "nokeys");
  d.users = {root, me, bob, ruled, nokeys};
  // staff is the primary group of bob and of x, who has no account in the list, yet the refusal to
  // delete staff must name both. docker has no members and is nobody's primary group, so it can be
  // deleted.
  d.groups = {UserGroup{"root", 0, {}, {"root"}, true}, UserGroup{"sudo", 27, {"me", "bob"}, {}, true},
              UserGroup{"wheel", 10, {"bob"}, {}, true}, UserGroup{"staff", 50, {}, {"bob", "x"}, true},
              UserGroup{"docker", 990, {}, {}, true}, UserGroup{"me", 1000, {}, {"me"}, false}};
  return d;
}

// `own` is the account the connection uses. The same change can pass or be refused depending on
// it, and an empty string matches no account, so the checks against locking oneself out do not
// apply.
struct Case {
  const char* change;
  const char* own;
  const char* expected;  // the refusal, or the plan's message
};

// Admin rights show how the checks weigh what remains. me may not leave sudo, its only admin
// group, but bob may do so even on his own connection, because wheel still covers him. Removing
// quarn-ruled is refused to ruled, whose rights come from that rule alone, while me may remove
// quarn-me since group sudo stays. Rule paths must lie directly in /etc/sudoers.d and begin with
// quarn-, so a path with ".." is turned down.
TEST(UsersChangePlan, ChecksAndMessages) {
  // Keys and passwords are judged together. me has a locked password, so removing its key is
  // refused at keyCount 1 and allowed at 2, while bob may remove his last key on his own
  // connection because his password still works. Locking the password of nokeys is refused for
  // want of a key, with a sharper text when nokeys is the connected account, but unlocking it
  // passes. Removing an account from a group does not need the account to exist, only the group:
  // gone may leave docker, yet "-x" is refused.
  const Case cases[] = {
      {R"({"kind":"setShell","user":"me","shell":"/usr/sbin/nologin"})", "me",
       "\u201Cme\u201D is the account this connection uses. A shell that refuses logins would lock you out."},
      {R"({"kind":"setShell","user":"bob","shell":"/bin/false"})", "me", "Shell changed: bob \u2192 /bin/false"},
      {R"({"kind":"setShell","user":"bob","shell":"zsh"})", "me", "Choose a shell."},
      {R"({"kind":"setShell","user":"bob","shell":"/bin/my shell"})", "me", "Choose a shell."},
      {R"({"kind":"setPassword","user":"bob","password":""})", "me", "Enter a password."},
      {R"({"kind":"setPassword","user":"bob","password":"a\nb"})", "me", "A password cannot contain a line break."},
      {R"({"kind":"setPassword","user":"bob","password":"a:b"})", "me", "Password set: bob"},
      {R"({"kind":"setFullName","user":"gone","fullName":"x"})", "me", "\u201Cgone\u201D no longer exists on the server."},
      {R"({"kind":"setFullName","user":"bob","fullName":"Doe, J"})", "me",
       "The full name cannot contain \u201C:\u201D, \u201C,\u201D or \u201C=\u201D."},
      {R"({"kind":"addToGroup","user":"bob","group":"-rf"})", "me", "Group \u201C-rf\u201D does not exist."},
      {R"({"kind":"addToGroup","user":"bob","group":"docker"})", "me", "Added bob to group docker"},
      {R"({"kind":"removeFromGroup","user":"gone","group":"docker"})", "me", "Removed gone from group docker"},
      {R"({"kind":"removeFromGroup","user":"gone","group":"-x"})", "me", "Group \u201C-x\u201D does not exist."},
      {R"({"kind":"removeFromGroup","user":"bob","group":"staff"})", "me",
       "\u201Cstaff\u201D is the primary group of bob and cannot be removed here."},
      {R"({"kind":"removeFromGroup","user":"me","group":"sudo"})", "me",
       "\u201Cme\u201D is the account this connection uses, and group \u201Csudo\u201D is what gives it admin rights. Removing it would leave Quarn without sudo."},
      {R"({"kind":"removeFromGroup","user":"bob","group":"sudo"})", "bob", "Removed bob from group sudo"},
      {R"({"kind":"makeAdmin","user":"nokeys"})", "me", "Admin rights granted: nokeys was added to group sudo"},
      {R"({"kind":"removeAdmin","user":"root"})", "root", "root always has full rights."},
      {R"({"kind":"removeAdmin","user":"me"})", "me",
       "\u201Cme\u201D is the account this connection uses. Removing its admin rights would leave Quarn unable to manage this server."},
      {R"({"kind":"removeAdmin","user":"ruled"})", "me",
       "The admin rights of ruled come from a sudoers rule, not from a group. Review it under \u201CSudo rules\u201D."},
      {R"({"kind":"removeAdmin","user":"bob"})", "me", "Admin rights removed: bob left group sudo, wheel"},
      {R"({"kind":"keyOnly","user":"nokeys","on":true})", "me",
       "nokeys has no authorized SSH key, so locking the password would leave no way to log in. Add a key first, or disable the account instead."},
      {R"({"kind":"keyOnly","user":"nokeys","on":true})", "nokeys",
       "\u201Cnokeys\u201D is the account this connection uses and it has no authorized SSH key. Locking its password would lock you out. Add a key first."},
      {R"({"kind":"keyOnly","user":"nokeys","on":false})", "nokeys", "Password login allowed again: nokeys"},
      {R"({"kind":"keyOnly","user":"me","on":true})", "me", "Key-only login enabled: me password locked"},
      {R"({"kind":"account","user":"root","enabled":false})", "me", "The root account cannot be disabled from here."},
      {R"({"kind":"account","user":"me","enabled":false})", "me",
       "\u201Cme\u201D is the account this connection uses. Disabling it would lock you out."},
      {R"({"kind":"account","user":"bob","enabled":false})", "me", "Account disabled: bob can no longer log in"},
      {R"({"kind":"account","user":"me","enabled":true})", "me", "Account enabled: me"},
      {R"({"kind":"addKeys","user":"bob","pasted":"# none"})", "me", "Paste at least one public key."},
      {R"({"kind":"removeKey","user":"bob","raw":"","keyCount":3})", "me", "Choose a key to remove."},
      {R"({"kind":"removeKey","user":"bob","raw":"a\nb","keyCount":3})", "me", "A key line cannot contain a line break."},
      {R"({"kind":"removeKey","user":"bob","raw":"a\rb","keyCount":3})", "me", "A key line cannot contain a line break."},
      {R"({"kind":"removeKey","user":"me","raw":"k","keyCount":1})", "me",
       "This is the last authorized key of \u201Cme\u201D, the account this connection uses, and the account has no usable password. Removing it would lock you out. Add another key or set a password first."},
      {R"({"kind":"removeKey","user":"me","raw":"k","keyCount":2})", "me", "SSH key removed: me"},
      {R"({"kind":"removeKey","user":"bob","raw":"k","keyCount":1})", "bob", "SSH key removed: bob"},
      {R"({"kind":"delete","user":"root","removeHome":false,"killProcesses":false})", "me", "The root account cannot be deleted."},
      {R"({"kind":"delete","user":"me","removeHome":false,"killProcesses":false})", "me",
       "\u201Cme\u201D is the account this connection uses. It cannot delete itself."},
      {R"({"kind":"delete","user":"bob","removeHome":true,"killProcesses":true})", "me", "bob and its home folder were removed"},
      {R"({"kind":"delete","user":"bob","removeHome":false,"killProcesses":false})", "me", "bob was removed; the home folder was kept"},
      {R"({"kind":"createGroup","name":"docker"})", "me", "\u201Cdocker\u201D already exists."},
      {R"({"kind":"createGroup","name":"devs"})", "me", "Group created: devs"},
      {R"({"kind":"deleteGroup","name":"nope"})", "me", "This group no longer exists."},
      {R"({"kind":"deleteGroup","name":"staff"})", "me",
       "\u201Cstaff\u201D is the primary group of bob, x. Delete or reassign that user first."},
      {R"({"kind":"deleteGroup","name":"wheel"})", "me", "\u201Cwheel\u201D is the group that grants admin rights on this server."},
      {R"({"kind":"deleteGroup","name":"docker"})", "me", "Group deleted: docker"},
      {R"({"kind":"endSession","sessionId":"","tty":"pts/1"})", "me", "Session ended on pts/1"},
      {R"({"kind":"addNopasswd","user":"bob"})", "me", "Passwordless sudo enabled: bob: /etc/sudoers.d/quarn-bob"},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers.d/90-cloud-init-users"})", "me", "Only rules created by Quarn can be removed here."},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers"})", "me", "Only rules created by Quarn can be removed here."},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers.d/"})", "me", "Only rules created by Quarn can be removed here."},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers.d/../../tmp/quarn-x"})", "me", "Only rules created by Quarn can be removed here."},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers.d/quarn-ruled"})", "ruled",
       "This file is the only thing that gives \u201Cruled\u201D, the account this connection uses, its sudo rights. Removing it would leave Quarn unable to manage this server."},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers.d/quarn-me"})", "me", "Sudo rule removed: /etc/sudoers.d/quarn-me"},
      {R"({"kind":"removeNopasswd","path":"/etc/sudoers.d/quarn-ruled"})", "", "Sudo rule removed: /etc/sudoers.d/quarn-ruled"},
  };
  const auto dir = directory();
  for (const auto& c : cases) {
    auto change = read(c.change);
    // A row the reader refuses must stop here, or its error would look like a refusal by the plan
    // builder.
    ASSERT_TRUE(change) << c.change << ": " << change.error();
    auto plan = build_change_plan(*change, dir, c.own);
    // Refusals and success messages share one column, so the wording alone tells which outcome a
    // row expects.
    EXPECT_EQ(plan ? plan->message : plan.error(), c.expected) << c.change;
  }
}

TEST(UsersChangePlan, CommandsAndInputs) {
  const auto dir = directory();
  const std::string p(kScriptPrefix);
  // Dereferences both results unchecked, so it is only for changes that are read and accepted when
  // the connection belongs to me.
  auto plan = [&](const char* text) { return *build_change_plan(*read(text), dir, "me"); };

  auto password = plan(R"({"kind":"setPassword","user":"bob","password":"s3:cret"})");
  // The command is a fixed text holding neither name nor password. Both travel on standard input,
  // which keeps the password out of the process list.
  EXPECT_EQ(password.commands, std::vector<std::string>{std::string(kChpasswdCommand)});
  // The comparison above uses the same constant on both sides, so this length is what notices an
  // edit to the command's text.
  EXPECT_EQ(kChpasswdCommand.size(), 67u);
  // chpasswd ends the name at the first colon, so the second one belongs to the password. That is
  // why a password may contain a colon but not a line break, which would begin another entry.
  EXPECT_EQ(password.stdin_text, "bob:s3:cret\n");

  auto removal = plan(R"({"kind":"removeAdmin","user":"bob"})");
  // One command for each admin group bob belongs to, so index 1 is wheel. The count is asserted
  // first because the next check indexes the list.
  ASSERT_EQ(removal.commands.size(), 2u);
  EXPECT_EQ(removal.commands[1],
            p + "if command -v gpasswd >/dev/null 2>&1; then gpasswd -d 'bob' 'wheel'; else delgroup 'bob' 'wheel'; fi");

  // With no terminal, session id or leader there is nothing to signal, and only the closing word
  // is printed.
  EXPECT_EQ(plan(R"({"kind":"endSession","sessionId":"","tty":"","leader":null})").commands[0],
            p + "echo QUARN_SESSION_ENDED");
  // Process 1 is init, so a leader of 1 is treated like no leader at all and no kill is issued.
  EXPECT_EQ(plan(R"({"kind":"endSession","sessionId":"","tty":"","leader":1})").commands[0],
            p + "echo QUARN_SESSION_ENDED");
  // The semicolon lets the closing word follow even when process 42 has already gone and kill
  // fails.
  EXPECT_EQ(plan(R"({"kind":"endSession","sessionId":"","tty":"","leader":42})").commands[0],
            p + "kill -HUP 42 2>/dev/null; echo QUARN_SESSION_ENDED");
  // Once a terminal and a session id are known, leader 42 no longer appears in the command. The
  // terminal's processes get HUP before KILL, which gives them a chance to end themselves, and
  // loginctl is called only where it exists.
  EXPECT_EQ(plan(R"({"kind":"endSession","sessionId":"c1","tty":"pts/0","leader":42})").commands[0],
            p + "pkill -HUP -t 'pts/0' 2>/dev/null; pkill -KILL -t 'pts/0' 2>/dev/null; if command -v loginctl >/dev/null 2>&1; then loginctl terminate-session 'c1' 2>/dev/null; fi; echo QUARN_SESSION_ENDED");

  auto del = plan(R"({"kind":"delete","user":"bob","removeHome":true,"killProcesses":true})");
  // The processes by their owner in /proc (BusyBox's ps has no -u), killed round by round.
  EXPECT_TRUE(del.commands[0].starts_with(p + "quarn_uid_pids() { ls -ln /proc "));
  // Listing again in each round catches processes started since the last one. The loop stops when
  // none are left or after 100 rounds, about 10 seconds at 0.1 each, or about 100 where sleep
  // takes whole seconds only. If id does not know the name, the killing is skipped but the removal
  // still runs. The processes must go first because userdel refuses an account that is still in
  // use.
  EXPECT_TRUE(del.commands[0].ends_with(
      "if n=$(id -u -- 'bob' 2>/dev/null); then i=0; while p=$(quarn_uid_pids \"$n\") && [ -n \"$p\" ] && [ $i -lt 100 ]; "
      "do kill -KILL $p 2>/dev/null; i=$((i+1)); sleep 0.1 2>/dev/null || sleep 1; done; fi; if command -v userdel "
      ">/dev/null 2>&1; then userdel -r 'bob'; else deluser --remove-home 'bob'; fi"));

  // The key line is sent on standard input and closed with one line break, so a break inside it
  // would make two lines. The table above therefore refuses both \n and \r.
  auto key = plan(R"({"kind":"removeKey","user":"bob","raw":"ssh-ed25519 AAAA x","keyCount":2})");
  EXPECT_EQ(key.stdin_text, "ssh-ed25519 AAAA x\n");
  // The marker and the word echoed at the end of the command are the same text and must change
  // together.
  EXPECT_EQ(key.marker, "QUARN_KEY_REMOVED");
  EXPECT_TRUE(key.commands[0].ends_with("echo \"QUARN_KEY_REMOVED\"'\n"));

  // The rule itself goes over standard input, and the command carries only the path of the file to
  // write.
  auto rule = plan(R"({"kind":"addNopasswd","user":"bob"})");
  EXPECT_EQ(rule.stdin_text, "bob ALL=(ALL:ALL) NOPASSWD: ALL\n");
  EXPECT_EQ(rule.marker, "QUARN_SUDOERS_OK");
  EXPECT_TRUE(rule.commands[0].starts_with(p + "f='/etc/sudoers.d/quarn-bob'; \nd=$(dirname \"$f\")\n"));
}

// The count comes from the marker line, wherever it stands in the output. Zero and an unreadable
// count both give the "already present" sentence, and one key gets the singular.
TEST(UsersChangePlan, KeysAddedSentence) {
  EXPECT_EQ(keys_added_sentence("x\nQUARN_KEYS_ADDED 0\n", "bob"),
            "Key already present: nothing was changed for bob.");
  EXPECT_EQ(keys_added_sentence("QUARN_KEYS_ADDED 1\n", "bob"), "1 key added for bob");
  // A plus sign is accepted, and the first marker line decides: 3 is reported, not 9.
  EXPECT_EQ(keys_added_sentence("QUARN_KEYS_ADDED +3\nQUARN_KEYS_ADDED 9\n", "bob"), "3 keys added for bob");
  EXPECT_EQ(keys_added_sentence("QUARN_KEYS_ADDED x\n", "bob"),
            "Key already present: nothing was changed for bob.");
}

TEST(UsersSudoRules, FilePathsAndNames) {
  // sudo skips files in sudoers.d whose names contain a dot, so a rule in quarn-john.doe would
  // have no effect. The dot becomes an underscore.
  EXPECT_EQ(sudoers_file_path("john.doe"), "/etc/sudoers.d/quarn-john_doe");
  // The accented letter takes two bytes in UTF-8 but gives one underscore, so replacement goes by
  // character.
  EXPECT_EQ(sudoers_file_path("h\u00E9"), "/etc/sudoers.d/quarn-h_");
  EXPECT_TRUE(sudoers_name_is_safe("Admin"));
  // A dot is fine in the name a rule is written for, and only the file name has to avoid it. A
  // leading digit or a space is refused.
  EXPECT_TRUE(sudoers_name_is_safe("john.doe"));
  EXPECT_FALSE(sudoers_name_is_safe("1abc"));
  EXPECT_FALSE(sudoers_name_is_safe("a b"));
  // nullopt means there is no objection to the path.
  EXPECT_EQ(check_removable_rule_path("/etc/sudoers.d/quarn-bob"), std::nullopt);
  // A missing file ends the script with status 1 before the closing word, so it cannot pass for a
  // removal.
  EXPECT_EQ(sudoers_remove_script("/etc/sudoers.d/quarn-bob"),
            std::string(kScriptPrefix) +
                "f='/etc/sudoers.d/quarn-bob'; [ -f \"$f\" ] || { printf '%s\\n' \"$f does not exist.\" >&2; exit 1; }\nrm -f \"$f\" && visudo -c >/dev/null 2>&1; echo QUARN_SUDOERS_REMOVED");
}

}  // namespace
}  // namespace quarn::users
