#include "core/ssh/script_text.hpp"

#include <gtest/gtest.h>

#include "core/ssh/tree_stop.hpp"

#include "core/ssh/exec.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/host_text.hpp"
#include "core/ssh/long_exec.hpp"
#include "core/ssh/stream_exec.hpp"

namespace quarn::ssh {
namespace {

TEST(ShellQuote, MakesOneWord) {
  EXPECT_EQ(shell_single_quote(""), "''");
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting reopened: 'it' then \' then 's'. The shell joins the three into
  // one word.
  EXPECT_EQ(shell_single_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_single_quote("a b $x `y`"), "'a b $x `y`'");
  // No words give an empty text, while an empty word, as in the next check, must survive as '' or
  // the command would lose an argument.
  EXPECT_EQ(text::shell_quote_words({}), "");
  EXPECT_EQ(text::shell_quote_words({"a b", "", "-x"}), "'a b' '' '-x'");
}

TEST(LossyUtf8, ReplacesMaximalInvalidSubparts) {
  EXPECT_EQ(lossy_utf8_text("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because a hex escape takes every hex digit after it: "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(lossy_utf8_text("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one maximal subpart: one replacement character.
  EXPECT_EQ(lossy_utf8_text("\xE2\x82"
                            "x"),
            "\xEF\xBF\xBD"
            "x");
  // Surrogates and overlong forms are invalid byte by byte.
  EXPECT_EQ(lossy_utf8_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// An output that is UTF-8 is handed on without the replacing pass: the check must agree with it
// on every kind of byte sequence, a NUL and a sequence cut at the end included.
TEST(LossyUtf8, ValidExactlyWhenNothingIsReplaced) {
  // The explicit length 5 keeps the bytes after the NUL. The text that is already U+FFFD matters
  // too: it is valid, so finding that character in the result does not prove a replacement.
  // \xF4\x8F\xBF\xBF is the highest code point, U+10FFFF, and \xF4\x90\x80\x80 lies just above it.
  const std::string cases[] = {"", "ok", std::string("nul\0x", 5), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                               "\xEF\xBF\xBD", "a\xFF", "\xE2\x82", "x\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF",
                               "\xF4\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\x80"};
  for (const auto& bytes : cases) EXPECT_EQ(text::valid_utf8(bytes), lossy_utf8_text(bytes) == bytes) << bytes;
  // ASCII is passed over eight bytes at a time: each case at every place in and around such runs.
  for (const auto& bytes : cases) {
    // The filler is 17 bytes in all, so a case starts at every offset within an eight-byte block,
    // with up to two full blocks before or after it. At 17 nothing follows, which leaves a cut
    // sequence at the very end.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + bytes + std::string(17 - at, 'z');
      EXPECT_EQ(text::valid_utf8(text), lossy_utf8_text(text) == text) << testing::PrintToString(text);
    }
  }
}

TEST(ExecOutputErrorText, PrefersStderrThenStdoutThenStatus) {
  // The fields are standard output, standard error and exit code. Standard error holding only
  // white space counts as empty, so the trimmed standard output is used.
  EXPECT_EQ(exec_output_error_text({"done\n", " \n\t\n", 1}), "done");
  EXPECT_EQ(exec_output_error_text({"x", "  bad thing\n", 1}), "bad thing");
  EXPECT_EQ(exec_output_error_text({"", "", 2}), "Command failed (exit 2)");
  // \xE2\x80\x83 is an em space: blank is judged by Unicode white space, not by ASCII alone.
  EXPECT_EQ(exec_output_error_text({"", "\xE2\x80\x83", -1}), "Command failed (exit -1)");
  // sudo's warning about the host's own name is no failure of the command it ran.
  const std::string warning = "sudo: unable to resolve host web-2: Name or service not known\n";
  EXPECT_EQ(exec_output_error_text({"Failed to set time zone: Invalid or not installed time zone 'X'\n", warning, 1}),
            "Failed to set time zone: Invalid or not installed time zone 'X'");
  EXPECT_EQ(exec_output_error_text({"", warning + "rm: cannot remove 'x'\n", 1}), "rm: cannot remove 'x'");
  // With nothing else to show, the warning is still preferred to the bare exit status.
  EXPECT_EQ(exec_output_error_text({"", warning, 1}), std::string(text::trim_unicode(warning)));
}

TEST(FirstNonemptyLine, SkipsBlankLines) {
  EXPECT_EQ(first_nonempty_line("\r\n  \n  Connection refused \r\nmore"), "Connection refused");
  EXPECT_EQ(first_nonempty_line(" \n"), "");
}

TEST(HostOrUser, RefusesOptionsSpacesAndControls) {
  for (const char* good : {"example.com", "fe80::1", "ops_user", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(is_valid_host_or_user(good)) << good;
  // A leading dash could be taken for an option on a command line. The multi-byte cases are
  // U+0085, a control character, and the spaces U+3000 and U+00A0, which a check of ASCII alone
  // would let through.
  for (const char* bad : {"", "-oProxyCommand=x", "a b", "a\tb", "a\x7f",
                          "a\xC2\x85"
                          "b",
                          "a\xE3\x80\x80"
                          "b",
                          "a\xC2\xA0"
                          "b",
                          "a\n"})
    EXPECT_FALSE(is_valid_host_or_user(bad)) << bad;
}

struct JumpCase {
  const char* text;
  const char* user;
  const char* host;
  uint16_t port;
};

TEST(ParseJumpHost, Forms) {
  // A suffix counts as a port only if it is a number that fits 16 bits; otherwise "bastion:70000"
  // stays whole as the host. Without brackets, an address with several colons is never split, so
  // "fe80::1:2200" keeps its tail. After a closing bracket the host is already settled, and an
  // unusable tail just leaves port 22. The user ends at the last @, so "a@b@bastion" gives "a@b".
  const JumpCase cases[] = {
      {"admin@[fe80::1]:2200", "admin", "fe80::1", 2200},
      {"[fe80::1]", "me", "fe80::1", 22},
      {"[fe80::1]:x", "me", "fe80::1", 22},
      {"[fe80::1]2200", "me", "fe80::1", 22},
      {"fe80::1", "me", "fe80::1", 22},
      {"fe80::1:2200", "me", "fe80::1:2200", 22},
      {"bastion:70000", "me", "bastion:70000", 22},
      {"bastion:", "me", "bastion:", 22},
      {"bastion:+", "me", "bastion:+", 22},
      {"bastion:abc", "me", "bastion:abc", 22},
      {"bastion:+2222", "me", "bastion", 2222},
      {"bastion:0022", "me", "bastion", 22},
      {"a@b@bastion", "a@b", "bastion", 22},
      {"ops@", "ops", "", 22},
      {" bastion ", "me", "bastion", 22},
  };
  for (const auto& c : cases) {
    store::Server s;
    s.username = "me";
    s.jump_host = c.text;
    auto j = parse_jump_host(s);
    ASSERT_TRUE(j) << c.text;
    EXPECT_EQ(j->user, c.user) << c.text;
    EXPECT_EQ(j->host, c.host) << c.text;
    EXPECT_EQ(j->port, c.port) << c.text;
  }
  store::Server blank;
  // White space alone means no jump host, unlike "ops@" above, which gives a result with an empty
  // host.
  blank.jump_host = " \t";
  EXPECT_FALSE(parse_jump_host(blank));
}

TEST(ExpandTilde, OnlyTildeSlash) {
  // A fixed home directory makes the expected paths independent of the account that runs the
  // tests.
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(expand_tilde("~/keys/prod"), "/home/tester/keys/prod");
  EXPECT_EQ(expand_tilde("~\\keys"), "/home/tester/keys");
  EXPECT_EQ(expand_tilde("~"), "~");
  EXPECT_EQ(expand_tilde("~other/x"), "~other/x");
  EXPECT_EQ(expand_tilde("/abs/~/x"), "/abs/~/x");
}

TEST(NewIdText, IsVersion4) {
  for (int i = 0; i < 50; ++i) {
    auto id = new_id_text();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Index 19 opens the fourth group (8+1+4+1+4+1). Its top two bits are 10 in this variant,
    // which leaves only 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
  }
}

struct ProbeCase {
  ExecOutput probe;
  bool has_password;
  std::optional<SudoMode> mode;
};

TEST(SudoProbe, ReadsTheLevel) {
  // A first line of 0 means root whatever the sudo line says. For other users SUDO_N is decided by
  // whether a password is held, and a probe that timed out gives no level instead of a wrong one.
  const ProbeCase cases[] = {
      {{" 0 \nSUDO_N\n", "", 0}, false, SudoMode::root},
      {{"1000\nSUDO_Y\n", "", 0}, false, SudoMode::passwordless},
      {{"1000\nSUDO_N\n", "", 0}, true, SudoMode::password},
      {{"1000\nSUDO_N\n", "", 0}, false, SudoMode::unavailable},
      {{"", "Timed out after 15s", -1}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sudo_mode_from_probe(c.probe, c.has_password), c.mode);
}

// What "sudo -k -S -p '' -- true" answers with a held password, as sudo 1.9 writes it.
TEST(SudoProbe, PasswordCheckTellsARefusedLoginFromAWrongPassword) {
  // A wrong password still gives the password level, since sudo did ask for one; only a refusal of
  // the user or a missing sudo makes it unavailable.
  const std::pair<ExecOutput, std::optional<SudoMode>> cases[] = {
      {{"", "", 0}, SudoMode::password},
      {{"", "quarn-pw is not in the sudoers file.\n", 1}, SudoMode::unavailable},
      {{"", "Sorry, user ops is not allowed to execute '/usr/bin/true' as root on web1.\n", 1},
       SudoMode::unavailable},
      {{"", "sh: 1: sudo: not found\n", 127}, SudoMode::unavailable},
      {{"",
        "Sorry, try again.\n\nsudo: no password was provided\nsudo: 1 incorrect password attempt\n",
        1},
       SudoMode::password},
      {{"", "Timed out after 15s", -1}, std::nullopt},
  };
  for (const auto& [check, mode] : cases)
    EXPECT_EQ(sudo_mode_from_password_check(check), mode) << check.stderr_text;
}

TEST(SudoWrap, EachLevel) {
  // The launch's line goes through sudo as it is, and the sudo password line ahead of its input.
  const ShellLaunch launch = sh_launch("echo 'x'", "");
  auto root = wrap_privileged(SudoMode::root, "echo 'x'", "pw");
  EXPECT_EQ(root.command, launch.line);
  EXPECT_EQ(root.stdin_prefix, launch.stdin_head);
  auto nopw = wrap_privileged(SudoMode::passwordless, "echo 'x'", std::nullopt);
  EXPECT_EQ(nopw.command, "sudo -n -- " + launch.line);
  EXPECT_EQ(nopw.stdin_prefix, launch.stdin_head);
  auto pw = wrap_privileged(SudoMode::password, "echo 'x'", "s3cret");
  EXPECT_EQ(pw.command, "sudo -k -S -p '' -- " + launch.line);
  EXPECT_EQ(pw.stdin_prefix, "s3cret\n" + launch.stdin_head);
  EXPECT_EQ(wrap_privileged(SudoMode::unavailable, "echo 'x'", std::nullopt).command, "sudo -n -- " + launch.line);
  // With data to follow, the script rides in the line and the input holds only the password.
  auto data = wrap_tagged(SudoMode::password, "cat", "abc", false, "s3cret", true);
  EXPECT_EQ(data.command, "sudo -k -S -p '' -- " + sh_launch("cat", "abc", false, true).line);
  EXPECT_EQ(data.stdin_prefix, "s3cret\n");
}

TEST(KilledBySignal, NamesKnownAndCustom) {
  EXPECT_EQ(killed_by_signal_text("KILL"), "Killed by signal KILL");
  EXPECT_EQ(killed_by_signal_text("USR2"), "Killed by signal Custom(\"USR2\")");
}

TEST(StreamLines, SplitsAtCrAndLfAndDropsBlankLines) {
  std::vector<std::string> lines;
  UniqueFunction<void(std::string)> sink = [&](std::string l) { lines.push_back(std::move(l)); };
  std::string pending = "a\r\nb\n\n   \nc\xFF";
  bool cutting = false;
  split_stream_lines(pending, cutting, sink);
  // The empty piece between \r and \n is dropped, but a line of spaces is kept. The tail without a
  // line end stays in the buffer as raw bytes.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "   "}));
  EXPECT_EQ(pending, "c\xFF");
  // A character split across two reads is decoded whole.
  pending = "\xC3";
  split_stream_lines(pending, cutting, sink);
  pending += "\xA9\n";
  split_stream_lines(pending, cutting, sink);
  EXPECT_EQ(lines.back(), "\xC3\xA9");
  EXPECT_FALSE(cutting);
}

TEST(StreamLines, ALineOverTheLimitIsCutWithANotice) {
  const std::string notice(kLongLineNotice);
  // One byte short of the limit, so a case can place the next byte exactly on it: head + "b" fits
  // and the "c" after it does not.
  const std::string head(kStreamLineLimit - 1, 'a');
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"exactly the limit, whole", {std::string(kStreamLineLimit, 'a') + "\nnext\n"},
       {std::string(kStreamLineLimit, 'a'), "next"}},
      {"over the limit in one read", {head + "bc\nnext\n"}, {head + "b", notice, "next"}},
      // A line that never ends is cut as soon as it passes the limit; what follows up to its end
      // is dropped however many reads it takes, and the next line comes whole.
      {"over the limit across reads",
       {head + "b", "cc", std::string(100000, 'd'), "d\r\nnext\n"},
       {head + "b", notice, "next"}},
      // The cut never splits a character: the two bytes of U+00E9 straddle the limit.
      {"at a character boundary", {head + "\xC3\xA9" + "zz\n"}, {head, notice}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    UniqueFunction<void(std::string)> sink = [&](std::string l) { lines.push_back(std::move(l)); };
    std::string pending;
    bool cutting = false;
    for (const auto& read : c.reads) {
      pending += read;
      split_stream_lines(pending, cutting, sink);
      // Checked after each read, so the buffer stays bounded even after 100000 bytes without a
      // line end.
      EXPECT_LE(pending.size(), kStreamLineLimit) << c.what;
    }
    EXPECT_EQ(lines, c.want) << c.what;
    EXPECT_TRUE(pending.empty()) << c.what;
  }
}

TEST(LongExecErrors, KeepsTheLastBytesAtACharacterBoundary) {
  std::string text;
  append_bounded_error(text, std::string(25000, 'e'));
  EXPECT_EQ(text.size(), kLongExecErrorLimit);
  // A two-byte character straddling the cut is dropped whole.
  std::string mixed = std::string(4999, 'a') + "\xC3\xA9" + std::string(19999, 'b');
  std::string kept;
  append_bounded_error(kept, mixed);
  // The input is 4999 + 2 + 19999 = 25000 bytes. Its last 20000 would begin with the character's
  // second byte, so the result is one byte shorter.
  EXPECT_EQ(kept, std::string(19999, 'b'));
}

}  // namespace
}  // namespace quarn::ssh
