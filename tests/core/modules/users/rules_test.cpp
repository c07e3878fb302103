// Name, full-name and password rules, and the check of pasted public keys.
#include <gtest/gtest.h>

#include <set>

#include "core/modules/users/key_lines.hpp"
#include "core/modules/users/name_rules.hpp"

namespace quarn::users {
namespace {

constexpr const char* kPattern =
    "Use lowercase letters, digits, \u201C_\u201D and \u201C-\u201D, starting with a letter or "
    "\u201C_\u201D.";

TEST(UsersNames, AccountNames) {
  EXPECT_EQ(check_account_name("", {}, "group"), "Enter a group name.");
  EXPECT_EQ(check_account_name(std::string(33, 'A'), {}, "user"),
            "User names can be at most 32 characters.");
  EXPECT_EQ(check_account_name(std::string(32, 'a'), {}, "user"), std::nullopt);
  for (const char* good : {"_svc", "web-1", "host$"})
    EXPECT_EQ(check_account_name(good, {}, "user"), std::nullopt) << good;
  for (const char* bad : {"Bob", "1abc", "a.b", "a$b", "a$$", "abc\n"})
    EXPECT_EQ(check_account_name(bad, {}, "user"), kPattern) << bad;
  EXPECT_EQ(check_account_name("deploy", {"deploy"}, "user"), "\u201Cdeploy\u201D already exists.");
  EXPECT_EQ(check_account_name("Deploy", {"deploy"}, "user"), kPattern);
  EXPECT_EQ(capitalize_first("group"), "Group");
}

TEST(UsersNames, FullNames) {
  const std::string chars = "The full name cannot contain \u201C:\u201D, \u201C,\u201D or \u201C=\u201D.";
  EXPECT_EQ(check_full_name("Doe, John"), chars);
  EXPECT_EQ(check_full_name("a\nb"), chars);
  EXPECT_EQ(check_full_name(std::string(120, 'x')), std::nullopt);
  EXPECT_EQ(check_full_name(std::string(121, 'x')), "The full name is too long.");
  EXPECT_EQ(check_full_name(std::string(120, 'x') + "="), chars);
  EXPECT_EQ(check_full_name(""), std::nullopt);
  // 120 characters of two bytes each are still 120 characters.
  std::string umlauts;
  for (int i = 0; i < 120; ++i) umlauts += "\u00E9";
  EXPECT_EQ(check_full_name(umlauts), std::nullopt);
}

TEST(UsersNames, GeneratedPasswords) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto p = generate_password();
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(p.find_first_of("lIO01"), std::string::npos) << p;
    for (char c : p) EXPECT_NE(kPasswordAlphabet.find(c), std::string_view::npos) << p;
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
}

const std::string kEd =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIADK82aEGLMn0NyRs+ZkNem2i+fBwYUcCCU39mjCwc2J work laptop";
const std::string kRsaBlob =
    "AAAAB3NzaC1yc2EAAAADAQABAAABAQD3Ixy15M/N//onA2jOnO9CbKQojPwWIJuwWW3p7fEsHm2p1tefSBSW68ZlMYjJaqld5rV5R+dXaPQQjb3tIKwLtDVXZi0OlZd1zEWVio32ulImy2vwvB+SzQ7e43SXRrjN9oIokAb9FDU3CyC7pP4ooM4PLE2V5oqeLPif3BzcmF7y0OVXObPWzgl6QRzanrlYtDXU5bsPzSLqwQXm30KPJKUxdWHYUEqcmIQrWWUguD5/74MvAOZma/7+B/N5enLfTZXCQQTSRYx/oyF7q4S70fwDEaCUjylBr1Q+dTCqVTKsdUCbTeDWlHI8dkWu96/+5euKCfvTcu5joXTd+65B";

std::string line_message(int n) {
  return "Line " + std::to_string(n) +
         " is not a public key. It should look like \u201Cssh-ed25519 AAAA\u2026 comment\u201D.";
}

TEST(UsersKeyLines, PastedText) {
  auto kept = parse_authorized_key_lines("  " + kEd + "  \r\n\n# comment\nssh-rsa " + kRsaBlob);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (std::vector<std::string>{kEd, "ssh-rsa " + kRsaBlob}));
  const std::string with_options = "from=\"192.0.2.0/24\",no-pty " + kEd;
  EXPECT_EQ(*parse_authorized_key_lines(with_options), std::vector<std::string>{with_options});

  EXPECT_EQ(parse_authorized_key_lines("# only\n\n  \n").error(), "Paste at least one public key.");
  EXPECT_EQ(parse_authorized_key_lines("-----BEGIN OPENSSH PRIVATE KEY-----\nxx").error(),
            "That is a PRIVATE key. Paste the public key (the .pub file) instead.");
  EXPECT_EQ(parse_authorized_key_lines("ssh-ed25519 " + std::string(39, 'A')).error(),
            line_message(1));
  EXPECT_EQ(parse_authorized_key_lines("ssh-ed25519 " + kRsaBlob).error(), line_message(1));
  EXPECT_EQ(parse_authorized_key_lines("ssh-ed25519\t" + kEd.substr(12)).error(), line_message(1));
  EXPECT_EQ(parse_authorized_key_lines("\n\nnot a key").error(), line_message(3));
  // Strict Base64: padding required and the bits after the last byte zero.
  const std::string blob = kEd.substr(12, kEd.find(" work") - 12);
  EXPECT_TRUE(parse_authorized_key_lines("ssh-ed25519 " + blob + "AA=="));
  EXPECT_EQ(parse_authorized_key_lines("ssh-ed25519 " + blob + "AB==").error(), line_message(1));
  EXPECT_EQ(parse_authorized_key_lines("ssh-ed25519 " + blob + "AA").error(), line_message(1));
}

TEST(UsersKeyLines, AppendScriptQuotesTheAccount) {
  const auto script = build_append_keys_script("o'neil");
  EXPECT_NE(script.find("u='o'\\''neil'; asu()"), std::string::npos);
  EXPECT_NE(script.find("asu 'qn_wt=\"\";"), std::string::npos);  // the whole-write functions first
  EXPECT_NE(script.find("umask 077; d=\"$QUARN_KH/.ssh\""), std::string::npos);
  EXPECT_EQ(kRunAsFunction.size(), 179u);
}

}  // namespace
}  // namespace quarn::users
