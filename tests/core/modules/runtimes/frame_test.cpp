// What the runtime commands share: the value checks, version order, the failure text and the
// filling of script templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/modules/runtimes/frame.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

// Checks the helpers shared by the runtime commands, from tests on single values to text that ends
// up in a shell script. Most cases are plain calls with fixed strings. The trust rule is
// different: it is a shell function, so its test builds real files with chosen modes and runs the
// function under dash, reading the answer from the exit status.
TEST(RuntimesFrame, ValueChecks) {
  for (std::string_view ok : {"1.22", "20.11.1", "1.2.3.4"}) EXPECT_TRUE(matches_version(ok)) << ok;
  // Two to four numeric parts are accepted, so 20 has too few and 1.2.3.4.5 too many. The whole
  // text must match, including a newline at its end.
  for (std::string_view bad : {"20", "v20.11.1", "20.11.1-rc1", "1.2.3.4.5", "1.2\n"})
    EXPECT_FALSE(matches_version(bad)) << bad;
  EXPECT_TRUE(matches_service_unit("app@1.service"));
  EXPECT_FALSE(matches_service_unit("app.socket"));
  EXPECT_TRUE(matches_cron_user("deploy"));
  EXPECT_TRUE(matches_cron_user("host$"));
  EXPECT_FALSE(matches_cron_user("Deploy"));
  // A name with a leading dash could be taken for an option by the command that receives it.
  EXPECT_FALSE(matches_cron_user("-x"));
  EXPECT_TRUE(matches_php_line("8.3"));
  EXPECT_FALSE(matches_php_line("8.3.1"));
  EXPECT_TRUE(matches_safe_path("/opt/quarn/runtimes/node/20.11.1/bin"));
  EXPECT_FALSE(matches_safe_path("/opt/a b"));
  EXPECT_FALSE(matches_safe_path("relative/bin"));
  EXPECT_TRUE(matches_ini_size("-1"));
  EXPECT_TRUE(matches_ini_size("128M"));
  EXPECT_FALSE(matches_ini_size("128MB"));
  EXPECT_TRUE(matches_ini_timezone(""));
  // A semicolon starts a comment in an ini file and would cut the value short.
  EXPECT_FALSE(matches_ini_timezone("Europe/Berlin;x"));
  EXPECT_TRUE(parse_runtime_kind("bun"));
  EXPECT_FALSE(parse_runtime_kind("Node"));
  EXPECT_FALSE(parse_runtime_kind("php"));
}

TEST(RuntimesFrame, VersionOrder) {
  EXPECT_TRUE(version_less("9.0", "10.0"));
  // Checked in both directions: neither is less, so a part that is not there equals 0.
  EXPECT_FALSE(version_less("1.2", "1.2.0"));
  EXPECT_FALSE(version_less("1.2.0", "1.2"));
  EXPECT_FALSE(version_less("8.3.6-1", "8.3.0"));  // an unreadable part counts as 0
  EXPECT_TRUE(version_less("1.+2", "1.3"));
  // The first part overflows to 0, which leaves 0.1 against 0.2.
  EXPECT_TRUE(version_less("99999999999999999999999.1", "0.2"));  // beyond 64 bits is 0
}

TEST(RuntimesFrame, FailureTextIsTheLastSentence) {
  ssh::ExecOutput out;
  out.stdout_text = "Downloading 40%\r\n  The download failed.  \r\n\n";
  out.exit_code = 1;
  EXPECT_EQ(runtimes_error_text(out), "The download failed.");
  out.stdout_text = " \n";
  out.stderr_text = "\t";
  // With only blanks on both streams the exit code is all that is left to report.
  EXPECT_EQ(runtimes_error_text(out), "Command failed (exit 1)");
  out.stderr_text = "sudo: a password is required\n";
  EXPECT_EQ(runtimes_error_text(out), "sudo: a password is required");
}

TEST(RuntimesFrame, PlaceholdersFilledOneAfterAnother) {
  // Inserted text is not searched again, so a value that contains the placeholder itself cannot be
  // expanded twice.
  EXPECT_EQ(fill_placeholder("a=@V@ b=@V@", "@V@", "x@V@"), "a=x@V@ b=x@V@");
  EXPECT_EQ(sh_command("echo 'hi'"), "sh -c 'echo '\\''hi'\\'''");
}

// The trust rule under dash on files of the login (the test's own user): a program counts only
// while no other user can change it or the folders named with it.
TEST(RuntimesFrame, TrustedOnlyWhatNoOtherUserCanChange) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const std::string d = dir.path();
  for (const auto* folder : {"/own", "/open", "/shared"}) fs::create_directories(d + folder);
  // Modes are set explicitly because the umask would otherwise trim what creation asks for.
  fs::permissions(d + "/own", fs::perms(0755));
  fs::permissions(d + "/open", fs::perms(0777));
  // The sticky bit keeps others from deleting files here but not from adding them, so this folder
  // must be refused too.
  fs::permissions(d + "/shared", fs::perms(01777));
  for (const auto* file : {"/own/node", "/own/loose", "/open/node", "/shared/node"}) {
    std::ofstream(d + file) << "#!/bin/sh\n";
    fs::permissions(d + file, fs::perms(0755));
  }
  fs::permissions(d + "/own/loose", fs::perms(0777));
  // A symbolic link shows mode 0777 on Linux, so the case below passes only if the target is
  // judged and not the link.
  fs::create_directory_symlink(d + "/own", d + "/linked");
  struct Case {
    std::string files;
    bool trusted;
  };
  const Case cases[] = {
      {"own/node own", true},           {"linked/node linked", true}, {"own/loose own", false},
      {"open/node open", false},        {"shared/node shared", false}, {"own/missing own", false},
  };
  for (const auto& c : cases) {
    std::string args;
    // Cuts at blanks and runs once more for the last word: in "own/node own" the words are 0 to 8
    // and 9 to 12, then at becomes 13 and the loop ends.
    for (size_t at = 0; at <= c.files.size();) {
      const size_t end = std::min(c.files.find(' ', at), c.files.size());
      args += " " + text::shell_single_quote(d + "/" + c.files.substr(at, end - at));
      at = end + 1;
    }
    // The call comes last, so its status becomes that of the script. Paths are quoted for dash,
    // and the whole script is quoted again for the shell that system() starts.
    const std::string script = std::string(kTrustedFunction) + "\ntrusted" + args;
    EXPECT_EQ(std::system(("dash -c " + text::shell_single_quote(script)).c_str()) == 0, c.trusted) << c.files;
  }
}

}  // namespace
}  // namespace quarn::runtimes
