// The folder check and command line of the global npm packages.
#include <gtest/gtest.h>

#include "core/modules/runtimes/npm_globals.hpp"

namespace quarn::runtimes {
namespace {

// Tries the folder check on one good path and five bad ones, then searches the command built for a
// good folder without running it.
TEST(NpmGlobals, FolderCheckAndCommand) {
  EXPECT_EQ(check_bin_dir("/home/deploy/.nvm/versions/node/v20.11.1/bin"), std::nullopt);
  for (std::string_view bad : {"/opt/my node/bin", "/opt/../root/bin", "bin", "/opt/x;id", ""})
    EXPECT_EQ(check_bin_dir(bad), "Invalid folder.") << bad;
  const auto command = npm_globals_command("/opt/quarn/runtimes/node/20.11.1/bin");
  EXPECT_EQ(command.rfind("sh -c '", 0), 0u);
  // The folder is quoted for the inner script and again for sh -c, so each inner quote appears as
  // '\''.
  EXPECT_NE(command.find("d='\\''/opt/quarn/runtimes/node/20.11.1/bin'\\''"), std::string::npos)
      << command;
  EXPECT_NE(command.find(std::string(kOtherUsersNode)), std::string::npos);
  EXPECT_NE(command.find("npm ls -g --depth=0 2>&1"), std::string::npos);
}

}  // namespace
}  // namespace quarn::runtimes
