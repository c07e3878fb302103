// The nvm command lines: their text, and the default switch run by bash against a stand-in nvm
// in a temporary home (it keeps the default alias in a file), so that the quoting and the check of
// the new default are exercised.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/modules/runtimes/nvm.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::runtimes {
namespace {

// Checks the nvm command builders in three ways: by comparing their text, by running the result
// with a cleared environment and a scratch HOME, and by looking a constant up in the page's
// source. The tests that run a command write their own nvm.sh or install script first, then judge
// by exit status, output and files left behind. The script address and digest can be overridden
// through the process environment, so the test that sets those variables also clears them.
TEST(Nvm, VersionCheckAndCommandText) {
  EXPECT_EQ(check_nvm_version("20.11.1"), std::nullopt);
  for (std::string_view bad : {"v20.11.1", "20", "20.1'x", "lts/iron"})
    EXPECT_EQ(check_nvm_version(bad), "Invalid version.") << bad;
  // The $HOME and $NVM_DIR inside the single quotes are expanded by the login bash, not by the
  // shell that starts it. Because of &&, the nvm command does not run when nvm.sh cannot be
  // sourced.
  EXPECT_EQ(nvm_command("nvm ls"),
            "bash -lc 'export NVM_DIR=\"$HOME/.nvm\"; source \"$NVM_DIR/nvm.sh\" --no-use && nvm ls'");
  EXPECT_NE(nvm_install_command("20.11.1", true)
                .find("nvm install '\\''20.11.1'\\'' --no-progress && nvm alias default '\\''20.11.1'\\'' && "
                      "nvm ls --no-colors --no-alias"),
            std::string::npos);
  EXPECT_EQ(nvm_install_command("20.11.1", false).find("alias default"), std::string::npos);
  EXPECT_NE(nvm_uninstall_command("18.19.0").find("nvm uninstall '\\''18.19.0'\\''"), std::string::npos);
}

// Returns the wait status of std::system, which is 0 only when the command exits with 0. env -i
// keeps variables of the test process, such as an NVM_DIR of its own, out of the run. The command
// is appended unquoted because it is already a complete shell line.
int run_in_home(const std::string& home, const std::string& command) {
  const std::string line = "env -i PATH=/usr/bin:/bin HOME=" + ssh::shell_single_quote(home) + " " +
                           command + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

TEST(Nvm, DefaultSwitchSucceedsOnlyWhenNvmReportsTheNewDefault) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char folder[] = "/tmp/quarn-nvm-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string home = folder;
  std::filesystem::create_directories(home + "/.nvm");
  // Knows 20.11.1 only; "alias default" of anything else leaves the alias as it was.
  std::ofstream(home + "/.nvm/nvm.sh") << R"(nvm() {
  case "$1 $2" in
    "alias default") [ "$3" = 20.11.1 ] && printf '%s\n' "v$3" > "$NVM_DIR/alias"; return 0 ;;
    "version default") cat "$NVM_DIR/alias" 2>/dev/null || echo N/A ;;
  esac
}
)";
  EXPECT_EQ(run_in_home(home, nvm_set_default_command("20.11.1")), 0);
  EXPECT_NE(run_in_home(home, nvm_set_default_command("18.19.0")), 0);
  std::ifstream alias(home + "/.nvm/alias");
  std::string text;
  std::getline(alias, text);
  EXPECT_EQ(text, "v20.11.1");
  std::filesystem::remove(home + "/.nvm/nvm.sh");
  EXPECT_NE(run_in_home(home, nvm_set_default_command("20.11.1")), 0);  // nvm fails to load
  std::filesystem::remove_all(home);
}

// nvm's own install script as a stand-in: it leaves an nvm.sh that knows its version, and a
// marker that shows it ran.
TEST(Nvm, InstallScriptRunsOnlyWithThePinnedDigest) {
  char folder[] = "/tmp/quarn-nvm-self-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string home = std::string(folder) + "/home", tmp = std::string(folder) + "/tmp";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(tmp);
  const std::string script = std::string(folder) + "/install.sh";
  std::ofstream(script) << "mkdir -p \"$HOME/.nvm\"; touch \"$HOME/ran\"\n"
                           "echo 'nvm() { [ \"$1\" = --version ] && echo 0.41.0; }' > \"$HOME/.nvm/nvm.sh\"\n";
  // sha256sum prints 64 hex digits and then the file name; reading just 64 bytes drops the name,
  // and the zeroed 65th byte ends the string.
  const std::string digest = [&] {
    FILE* pipe = popen(("sha256sum " + script).c_str(), "r");
    char buffer[65] = {};
    EXPECT_EQ(std::fread(buffer, 1, 64, pipe), 64u);
    pclose(pipe);
    return std::string(buffer);
  }();
  const std::string url = "file://" + script;
  // Gives -1 and the builder's message when no command is built, otherwise the wait status and the
  // output with stderr merged in.
  const auto run = [&](const std::string& sha256) {
    auto command = nvm_install_self_command(url, sha256);
    if (!command) return std::pair{-1, command.error()};
    const std::string line = "env -i PATH=/usr/bin:/bin TMPDIR=" + tmp + " HOME=" + home + " " +
                             *command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    return std::pair{pclose(pipe), out};
  };

  // Well formed, so the builder accepts it and the mismatch shows only once the script has been
  // fetched and hashed.
  const std::string other(64, 'a');
  auto [status, out] = run(other);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("The nvm install script has the SHA-256 " + digest +
                     ", not the expected one; it was not run."),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  // An empty digest, one of 63 digits and one with a capital A are refused before there is a
  // command to run.
  for (const std::string& refused : {std::string(), digest.substr(1), "A" + digest.substr(1)})
    EXPECT_EQ(run(refused).second,
              "This build of Quarn has no checksum of the nvm 0.40.6 install script, so it does "
              "not run it.")
        << refused;

  std::tie(status, out) = run(digest);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("nvm 0.41.0 installed in " + home + "/.nvm"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(home + "/ran"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  std::filesystem::remove_all(folder);
}

TEST(Nvm, InstallScriptAddressAndPinFollowTheirOverrides) {
  unsetenv("QUARN_NVM_URL");
  unsetenv("QUARN_NVM_SHA256");
  EXPECT_EQ(nvm_install_script_url(),
            "https://raw.githubusercontent.com/nvm-sh/nvm/v0.40.6/install.sh");
  EXPECT_EQ(nvm_install_script_sha256(), "2ef7e8d4373c1ffd70daa55f919f629e98a619543ffc0a8d892d77a5247e50e4");
  setenv("QUARN_NVM_URL", "http://10.213.0.1:8080/raw/", 1);
  EXPECT_EQ(nvm_install_script_url(), "http://10.213.0.1:8080/raw/nvm-sh/nvm/v0.40.6/install.sh");
  // A base with shell syntax in it is ignored and the built-in address is used.
  setenv("QUARN_NVM_URL", "http://x/$(id)", 1);
  EXPECT_EQ(nvm_install_script_url().rfind("https://raw.githubusercontent.com/", 0), 0u);
  unsetenv("QUARN_NVM_URL");
  const std::string pin(64, 'c');
  setenv("QUARN_NVM_SHA256", pin.c_str(), 1);
  EXPECT_EQ(nvm_install_script_sha256(), pin);
  setenv("QUARN_NVM_SHA256", "not a digest", 1);
  EXPECT_EQ(nvm_install_script_sha256(), NVM_INSTALL_SCRIPT_SHA256);
  unsetenv("QUARN_NVM_SHA256");
}

// The Runtimes page names the release on its button: the same number as the pair above.
TEST(Nvm, ThePageNamesTheInstalledRelease) {
  const char* source = std::getenv("QUARN_SOURCE_DIR");
  ASSERT_TRUE(source);
  std::ifstream in(std::filesystem::path(source) / "ui/src/pages/runtimes/runtimes_view.ts");
  // A page source that cannot be opened reads as empty text, so the search below fails.
  const std::string view((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(view.find("export const NVM_VERSION = \"" + std::string(NVM_VERSION) + "\";"), std::string::npos);
}

}  // namespace
}  // namespace quarn::runtimes
