// The login check on what real logins answer: a clean login, one whose .bashrc echoes a banner
// before its interactive guard, one whose key runs a fixed command (on standard output or, as
// sshd's internal-sftp does, on standard error), and runs that say nothing of the login.
#include "core/ssh/login_check.hpp"

#include <gtest/gtest.h>

#include "core/ssh/exec_output.hpp"

namespace quarn::ssh {
namespace {

TEST(LoginCheck, NamesBannersAndFixedCommandsAndReadsNothingFromThem) {
  const std::string banner =
      "This login prints text for every command (\"Welcome to the test box\"): listings and SFTP need a login "
      "whose start files print nothing when no terminal is open.";
  const std::string fixed =
      "This key runs a fixed command on the server (\"This key may only run backups\"); Quarn needs a login that "
      "runs the commands it sends.";
  const struct {
    const char* what;
    ExecOutput output;
    std::optional<std::string> problem;
    std::string inner;
  } cases[] = {
      {"clean", {"QUARN_LOGIN_BEGIN\nDebian\n6.1\nx86_64\nQUARN_LOGIN_END\n", "", 0}, std::nullopt, "Debian\n6.1\nx86_64\n"},
      {"blank lines around", {"\n\nQUARN_LOGIN_BEGIN\nx\nQUARN_LOGIN_END\n\n", "", 0}, std::nullopt, "x\n"},
      {"banner first", {"Welcome to the test box\nQUARN_LOGIN_BEGIN\nDebian\nQUARN_LOGIN_END\n", "", 0}, banner, "Debian\n"},
      {"banner after", {"QUARN_LOGIN_BEGIN\nDebian\nQUARN_LOGIN_END\n  Welcome to the test box\n", "", 0}, banner, "Debian\n"},
      {"fixed command", {"This key may only run backups\n", "", 0}, fixed, ""},
      {"fixed command on stderr", {"", "This key may only run backups\n", 1}, fixed, ""},
      // A marker that a name quotes inside a longer line is no marker.
      {"quoted marker", {"only QUARN_LOGIN_BEGIN\n", "", 0},
       "This key runs a fixed command on the server (\"only QUARN_LOGIN_BEGIN\"); Quarn needs a login that runs the "
       "commands it sends.",
       ""},
      {"timed out", {"", "Timed out after 20s", -1}, std::nullopt, ""},
      {"silent failure", {"", "", 255}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const LoginCheck check = read_login_check(c.output);
    EXPECT_EQ(check.problem, c.problem) << c.what;
    EXPECT_EQ(check.inner, c.inner) << c.what;
  }
  const LoginCheck long_banner = read_login_check({std::string(200, 'w') + "\nQUARN_LOGIN_BEGIN\nQUARN_LOGIN_END\n", "", 0});
  ASSERT_TRUE(long_banner.problem);
  EXPECT_NE(long_banner.problem->find("(\"" + std::string(59, 'w') + "…\")"), std::string::npos) << *long_banner.problem;
}

}  // namespace
}  // namespace quarn::ssh
