/*
 * Checks how the data folder and the home folder are chosen from environment values that are
 * handed over in a struct.
 */
#include "core/store/data_dir.hpp"

#include <gtest/gtest.h>

namespace quarn::store {
namespace {

TEST(DataDir, ChoiceFollowsTheEnvironment) {
  struct Case {
    DataDirEnvironment environment;
    const char* expected;
  };
  const std::optional<std::string> unset;
  // The first absolute path wins: the first value is used as it stands, the second gains Quarn,
  // and either home folder gains .local/share/Quarn. Unset, empty and relative values are passed
  // over alike, and ~ is not expanded. With nothing left, the choice is ./Quarn.
  const Case cases[] = {
      {{"/srv/quarn", "/xdg", "/home/u", "/home/pw"}, "/srv/quarn"},
      {{"/srv/quarn/", "/xdg", "/home/u", "/home/pw"}, "/srv/quarn/"},
      {{"relative", "/xdg", "/home/u", "/home/pw"}, "/xdg/Quarn"},
      {{"", "/xdg", "/home/u", "/home/pw"}, "/xdg/Quarn"},
      {{"~/quarn", unset, "/home/u", "/home/pw"}, "/home/u/.local/share/Quarn"},
      {{unset, "xdg", "/home/u", "/home/pw"}, "/home/u/.local/share/Quarn"},
      {{unset, "", "/home/u", "/home/pw"}, "/home/u/.local/share/Quarn"},
      {{unset, unset, "", "/home/pw"}, "/home/pw/.local/share/Quarn"},
      {{unset, unset, "home", "/home/pw"}, "/home/pw/.local/share/Quarn"},
      {{unset, unset, unset, unset}, "./Quarn"},
      {{unset, unset, unset, ""}, "./Quarn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_data_dir(c.environment).string(), c.expected) << c.expected;
  }
}

TEST(DataDir, FilesJoinWithOneSeparator) {
  EXPECT_EQ((compute_data_dir({"/srv/quarn/", {}, {}, {}}) / "servers.json").string(),
            "/srv/quarn/servers.json");
  EXPECT_EQ(home_dir({{}, {}, "/home/u", "/home/pw"})->string(), "/home/u");
  EXPECT_FALSE(home_dir({{}, "/xdg", {}, {}}).has_value());
}

}  // namespace
}  // namespace quarn::store
