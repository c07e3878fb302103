// The vendors' release lists as the server's curl prints them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/modules/runtimes/available.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Turns saved release lists of Node.js, Go and Bun into versions, newest first, and into release
// lines that pair a short key with a label. The lists differ in format, but each ends in the same
// result type or in an error sentence for the user. The last test looks at the curl commands that
// fetch such lists and at the environment variables that redirect them.
TEST(RuntimeAvailable, NodeIndexWithLtsNamesAndArchFilter) {
  const auto all = parse_available(RuntimeKind::node, test::read_fixture("runtimes/node_index.json"),
                                   std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->versions.front(), "23.1.0");
  // An exact count catches a repeated release as well as a lost one; release candidates stay out.
  EXPECT_EQ(std::count(all->versions.begin(), all->versions.end(), "20.18.0"), 1);
  EXPECT_EQ(std::count(all->versions.begin(), all->versions.end(), "22.0.0-rc.1"), 0);
  EXPECT_EQ(all->lines, (Lines{{"23", "Node.js 23 Current"},
                               {"22", "Node.js 22 LTS (Jod)"},
                               {"20", "Node.js 20 LTS (Iron)"},
                               {"18", "Node.js 18 LTS (Hydrogen)"},
                               {"16", "Node.js 16 LTS (Gallium)"},
                               {"14", "Node.js 14 LTS (Fermium)"},
                               {"12", "Node.js 12 LTS (Erbium)"}}));
  const auto arm = parse_available(RuntimeKind::node,
                                   test::read_fixture("runtimes/node_index.json"), "arm64");
  ASSERT_TRUE(arm);
  // Releases without a linux-arm64 build drop out; a missing or odd "files" keeps the release.
  EXPECT_EQ(arm->versions, (std::vector<std::string>{"23.1.0", "22.11.0", "20.18.0", "18.20.4",
                                                     "16.20.2", "14.21.3"}));
  // An object is valid JSON but not a list, so it counts as unreadable, whereas an array without
  // entries is readable and merely empty.
  EXPECT_EQ(parse_available(RuntimeKind::node, "{}", std::nullopt).error(),
            "nodejs.org returned a release list that could not be read.");
  EXPECT_EQ(parse_available(RuntimeKind::node, " [] ", std::nullopt).error(),
            "The Node.js release list came back empty.");
}

TEST(RuntimeAvailable, GoAndBunLists) {
  const auto go = parse_available(RuntimeKind::go, test::read_fixture("runtimes/go_list.txt"),
                                  std::nullopt);
  ASSERT_TRUE(go);
  // Parts compare as numbers: 1.9 comes after 1.21.12, which a text sort would reverse. The line
  // key is the first two parts, so 1.22.5 and 1.22.4 share 1.22.
  EXPECT_EQ(go->versions, (std::vector<std::string>{"1.22.5", "1.22.4", "1.21.12", "1.9"}));
  EXPECT_EQ(go->lines, (Lines{{"1.22", "Go 1.22"}, {"1.21", "Go 1.21"}, {"1.9", "Go 1.9"}}));
  const auto github = parse_available(RuntimeKind::bun,
                                      test::read_fixture("runtimes/bun_github.txt"), "x64");
  const auto npm = parse_available(RuntimeKind::bun, test::read_fixture("runtimes/bun_npm.txt"),
                                   std::nullopt);
  ASSERT_TRUE(github);
  ASSERT_TRUE(npm);
  // The fetch command names both sources, so either answer has to lead to the same versions.
  EXPECT_EQ(github->versions, npm->versions);
  EXPECT_EQ(github->versions, (std::vector<std::string>{"1.1.34", "1.1.33", "1.0.36", "0.8.1"}));
  EXPECT_EQ(github->lines, (Lines{{"1.1", "Bun 1.1"}, {"1.0", "Bun 1.0"}, {"0.8", "Bun 0.8"}}));
  EXPECT_EQ(parse_available(RuntimeKind::go, "", std::nullopt).error(),
            "The Go release list came back empty.");
}

TEST(RuntimeAvailable, CommandsAndHostOverrides) {
  // With -f curl fails on an HTTP error status instead of handing the error page to the parser.
  EXPECT_EQ(available_command(RuntimeKind::node),
            "curl -fsSL --connect-timeout 15 --max-time 40 'https://nodejs.org/dist/index.json'");
  EXPECT_NE(available_command(RuntimeKind::go).find("https://go.dev/dl/?mode=json&include=all"),
            std::string::npos);
  // Must be set before the command is built. The slash at the end of the override must not be
  // doubled in front of bun.
  setenv("QUARN_NPM_REGISTRY_URL", "http://10.0.0.1:8080/npm/", 1);
  // The quote in this value would end the quoted URL and let the shell run the rest, so the
  // default host is expected below.
  setenv("QUARN_GITHUB_API_URL", "https://x.example/';touch /tmp/x;'", 1);
  const auto bun = available_command(RuntimeKind::bun);
  EXPECT_NE(bun.find("http://10.0.0.1:8080/npm/bun"), std::string::npos);
  EXPECT_NE(bun.find("https://api.github.com/repos/oven-sh/bun/releases?per_page=100"),
            std::string::npos);  // the unsafe override is ignored
  // The environment belongs to the whole process, and a leftover value would change commands built
  // by later tests. The checks above are EXPECT, not ASSERT, so a failed one still reaches this
  // cleanup.
  unsetenv("QUARN_NPM_REGISTRY_URL");
  unsetenv("QUARN_GITHUB_API_URL");
  EXPECT_EQ(url_host("http://10.0.0.1:8080/x"), "10.0.0.1");
}

}  // namespace
}  // namespace quarn::runtimes
