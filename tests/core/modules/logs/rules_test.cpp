// Rule file paths, the settings checks and the composed rule text.
#include <gtest/gtest.h>

#include "core/modules/logs/rules.hpp"

namespace quarn::logs {
namespace {

TEST(RulePaths, OnlyTheMainFileAndPlainNamesInTheFolder) {
  // Only the exact names "." and ".." are special, so "..." is an ordinary file name. A space or a
  // leading dash is accepted too.
  for (const char* good : {"/etc/logrotate.conf", "/etc/logrotate.d/nginx", "/etc/logrotate.d/my app",
                           "/etc/logrotate.d/-x", "/etc/logrotate.d/..."})
    EXPECT_TRUE(logrotate_rule_path_allowed(good)) << good;
  // Paths are matched as written, without being normalised first: "/etc//logrotate.conf" would
  // open the main file but is refused.
  for (const char* bad : {"/etc/logrotate.d/", "/etc/logrotate.d/.", "/etc/logrotate.d/..",
                          "/etc/logrotate.d/a/b", "/etc/logrotate.conf.bak", "/etc//logrotate.conf",
                          "/etc/logrotate.d//x", "/etc/logrotate.d/x/", "etc/logrotate.conf",
                          "/etc/passwd", ""})
    EXPECT_FALSE(logrotate_rule_path_allowed(bad)) << bad;
}

// These settings pass every check, so a case that changes one of them fails for that reason alone.
RuleParams defaults() {
  return RuleParams{{"/srv/app/logs/*.log"}, "daily", 14, true, "", false};
}

TEST(RuleText, SettingsChecksInOrder) {
  struct Case {
    RuleParams params;
    const char* error;
  };
  // Each call changes a fresh copy, so no case inherits the change of another.
  auto with = [](auto change) {
    RuleParams p = defaults();
    change(p);
    return p;
  };
  // Case keeps bare pointers into these strings, so they have to outlive the table.
  const std::string paths = "Enter absolute log paths, for example /srv/app/logs/*.log.";
  const std::string often = "Choose how often to rotate.";
  const std::string keep = "Keep between 1 and 1000 old files.";
  const std::string size = "Enter a size like 100M, or leave it empty.";
  // The first case breaks both the paths and the frequency and expects the path message, which
  // fixes the order of the checks. The no-break space literal is split because "b" would otherwise
  // be read as a further hex digit. The limits for kept files are inclusive: 1 and 1000 pass, 0
  // and 1001 do not. A size of blanks counts as empty.
  const Case cases[] = {
      {with([](RuleParams& p) { p.paths.clear(); p.frequency = "x"; }), paths.c_str()},
      {with([](RuleParams& p) { p.paths = {"rel/a.log"}; }), paths.c_str()},
      {with([](RuleParams& p) { p.paths = {"/a b.log"}; }), paths.c_str()},
      {with([](RuleParams& p) { p.paths = {"/a\xC2\xA0" "b.log"}; }), paths.c_str()},
      {with([](RuleParams& p) { p.paths = {"/a", ""}; }), paths.c_str()},
      {with([](RuleParams& p) { p.frequency = "Daily"; }), often.c_str()},
      {with([](RuleParams& p) { p.keep = 0; }), keep.c_str()},
      {with([](RuleParams& p) { p.keep = 1001; }), keep.c_str()},
      {with([](RuleParams& p) { p.maxsize = "10 M"; }), size.c_str()},
      {with([](RuleParams& p) { p.maxsize = "1.5M"; }), size.c_str()},
      {with([](RuleParams& p) { p.maxsize = "100MB"; }), size.c_str()},
      {with([](RuleParams& p) { p.keep = 1; p.frequency = "hourly"; }), nullptr},
      {with([](RuleParams& p) { p.keep = 1000; p.frequency = "yearly"; p.maxsize = "  "; }), nullptr},
  };
  for (const auto& c : cases) {
    auto r = logrotate_rule_params(c.params);
    // A null error marks settings that must be accepted.
    if (c.error)
      EXPECT_EQ(r.error(), c.error);
    else
      EXPECT_TRUE(r) << r.error();
  }
}

TEST(RuleText, ComposedBlock) {
  auto p = logrotate_rule_params(defaults());
  ASSERT_TRUE(p);
  EXPECT_EQ(logrotate_rule_text(*p),
            "/srv/app/logs/*.log {\n    daily\n    rotate 14\n    missingok\n    notifempty\n"
            "    compress\n    delaycompress\n}\n");
  RuleParams all = defaults();
  // Paths keep their order and their duplicates.
  all.paths = {"/b.log", "/a.log", "/b.log"};
  // The text is composed from the checked settings, where the blanks around the size are already
  // gone.
  all.maxsize = " 100M\t";
  all.copytruncate = true;
  auto q = logrotate_rule_params(all);
  ASSERT_TRUE(q);
  EXPECT_EQ(logrotate_rule_text(*q),
            "/b.log /a.log /b.log {\n    daily\n    rotate 14\n    missingok\n    notifempty\n"
            "    compress\n    delaycompress\n    maxsize 100M\n    copytruncate\n}\n");
  // Without compress the delaycompress line goes too, and an empty size writes no maxsize line.
  all.compress = false;
  all.maxsize = "";
  EXPECT_EQ(logrotate_rule_text(*logrotate_rule_params(all)),
            "/b.log /a.log /b.log {\n    daily\n    rotate 14\n    missingok\n    notifempty\n"
            "    copytruncate\n}\n");
}

TEST(RuleScripts, PathIsQuotedAndTextTravelsOnInput) {
  const std::string save = rule_save_script("/etc/logrotate.d/my app", 1700000000, 42);
  EXPECT_NE(save.find("t='/etc/logrotate.d/my app'\n"), std::string::npos);
  // The shell leaves with status 1 if either of the two steps fails.
  EXPECT_NE(save.find("qn_take \"$t\" 42 && qn_put 644 || exit 1"), std::string::npos);
  EXPECT_NE(save.find("\"$k/$b.1700000000\""), std::string::npos);
  // Inside single quotes an apostrophe has to close the quote, follow escaped and open it again.
  // The "--" ends cat's options.
  EXPECT_EQ(logrotate_read_command("/etc/logrotate.d/a'b"), R"(cat -- '/etc/logrotate.d/a'\''b')");
}

}  // namespace
}  // namespace quarn::logs
