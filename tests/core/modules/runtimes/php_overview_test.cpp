// The PHP overview's parser on output captured from the test host and on the shapes of other
// servers.
#include <gtest/gtest.h>

#include "core/modules/runtimes/php_overview.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

// Parses one captured and two handwritten outputs, made of lines tagged PHP, AVAIL, REPO and END,
// and checks the resulting fields; nothing but the parser and the JSON conversion runs.
TEST(PhpOverview, CapturedOnTestHost) {
  const auto o = php_overview_parse(test::read_fixture("runtimes/php_overview.txt"));
  EXPECT_TRUE(o.complete);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].line, "8.2");
  EXPECT_EQ(o.lines[0].pkg_version, "8.2.36-1~deb12u1");
  EXPECT_TRUE(o.lines[0].has_fpm);
  EXPECT_EQ(o.lines[0].fpm_active, "active");
  EXPECT_FALSE(o.lines[0].update_available);
  EXPECT_EQ(o.alternative, "/usr/bin/php.default");
  ASSERT_EQ(o.available_lines.size(), 1u);
  EXPECT_EQ(o.available_lines[0].first, "8.2");
  EXPECT_FALSE(o.repo_enabled);
  EXPECT_EQ(to_json(o)["availableLines"].dump(), R"([["8.2","8.2.36-1~deb12u1"]])");
}

TEST(PhpOverview, UpdatesOrderAndAvailablePackages) {
  const auto o = php_overview_parse(
      "PHP|8.9|8.9.1|(none)|no|||\n"
      "PHP|8.10|8.10.0-1|8.10.1-1|yes|inactive|disabled\r\n"
      "PHP|8.3||8.3.7-1|no|||\n"
      "PHP|8.1|8.1.2|8.1.2|no|||\n"
      "PHP|short|x\n"
      "AVAIL|php8.3-cli|8.3.7-1\nAVAIL|php-cli|1\nAVAIL|php8-cli|1\nAVAIL|php8.3-cli-extra|1\n"
      "AVAIL|php8.10-cli|8.10.1-1\n"
      "REPO|yes\nREPO\n"
      "END|ok\n");
  // Five PHP lines go in and four come out, as the short one is dropped. They are ordered by
  // number, newest first: 8.10 precedes 8.9, which a plain text sort would reverse.
  ASSERT_EQ(o.lines.size(), 4u);
  EXPECT_EQ(o.lines[0].line, "8.10");
  EXPECT_TRUE(o.lines[0].update_available);
  EXPECT_EQ(o.lines[1].line, "8.9");
  EXPECT_FALSE(o.lines[1].update_available);  // (none)
  EXPECT_FALSE(o.lines[2].update_available);  // not installed from a package
  EXPECT_FALSE(o.lines[3].update_available);  // candidate equals the installed version
  // Of five AVAIL lines only php8.3-cli and php8.10-cli have the form php, major.minor, -cli.
  ASSERT_EQ(o.available_lines.size(), 2u);
  EXPECT_EQ(o.available_lines[0].first, "8.10");
  EXPECT_EQ(o.available_lines[1], (std::pair<std::string, std::string>{"8.3", "8.3.7-1"}));
  EXPECT_FALSE(o.repo_enabled);  // the later bare REPO line
  // A well-formed PHP line is not enough: without the END line the output counts as cut short.
  EXPECT_FALSE(php_overview_parse("PHP|8.2|a|b|yes|active|enabled\n").complete);
}

}  // namespace
}  // namespace quarn::runtimes
