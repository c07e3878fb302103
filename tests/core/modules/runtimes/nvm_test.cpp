// The nvm command lines: their text, and the default switch run by bash against a stand-in nvm
// in a temporary home (it keeps the default alias in a file), so that the quoting and the check of
// the new default are exercised.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/modules/runtimes/nvm.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::runtimes {
namespace {

TEST(Nvm, VersionCheckAndCommandText) {
  EXPECT_EQ(check_nvm_version("20.11.1"), std::nullopt);
  for (std::string_view bad : {"v20.11.1", "20", "20.1'x", "lts/iron"})
    EXPECT_EQ(check_nvm_version(bad), "Invalid version.") << bad;
  EXPECT_EQ(nvm_command("nvm ls"),
            "bash -lc 'export NVM_DIR=\"$HOME/.nvm\"; source \"$NVM_DIR/nvm.sh\" --no-use && nvm ls'");
  EXPECT_NE(nvm_install_command("20.11.1", true)
                .find("nvm install '\\''20.11.1'\\'' --no-progress && nvm alias default '\\''20.11.1'\\'' && "
                      "nvm ls --no-colors --no-alias"),
            std::string::npos);
  EXPECT_EQ(nvm_install_command("20.11.1", false).find("alias default"), std::string::npos);
  EXPECT_NE(nvm_uninstall_command("18.19.0").find("nvm uninstall '\\''18.19.0'\\''"), std::string::npos);
}

int run_in_home(const std::string& home, const std::string& command) {
  const std::string line = "env -i PATH=/usr/bin:/bin HOME=" + ssh::shell_single_quote(home) + " " +
                           command + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

TEST(Nvm, DefaultSwitchSucceedsOnlyWhenNvmReportsTheNewDefault) {
  char folder[] = "/tmp/quarn-nvm-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string home = folder;
  std::filesystem::create_directories(home + "/.nvm");
  // Knows 20.11.1 only; "alias default" of anything else leaves the alias as it was.
  std::ofstream(home + "/.nvm/nvm.sh") << R"(nvm() {
  case "$1 $2" in
    "alias default") [ "$3" = 20.11.1 ] && echo "v$3" > "$NVM_DIR/alias"; return 0 ;;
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

}  // namespace
}  // namespace quarn::runtimes
