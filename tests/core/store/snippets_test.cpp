/*
 * Checks that snippets load from a JSON file and save back to it, and what happens when there is
 * no usable file. An absent or malformed file yields the six built-in snippets and is left as it
 * was, whereas a valid empty list stays empty.
 */
#include "core/store/snippets.hpp"

#include "tests/support/expected.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::store {
namespace {

TEST(SnippetsTest, WithoutAUsableFileTheBuiltInListComesWithFreshIds) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() + "/snippets.json";
  auto first = load_snippets(file);
  auto second = load_snippets(file);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0].title, "Disk usage by folder");
  EXPECT_EQ(first[5].command, "free -h");
  EXPECT_EQ(first[0].id.size(), 36u);
  EXPECT_NE(first[0].id, second[0].id);
  EXPECT_FALSE(std::filesystem::exists(file));

  for (const char* bad : {"", "{}", R"([{"id":"1","title":"t"}])",
                          R"([{"id":"1","id":"2","title":"t","command":"c"}])",
                          R"([{"id":"1","title":"t","command":5}])", "[] x"}) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the load below.
    std::ofstream(file) << bad;
    EXPECT_EQ(load_snippets(file).size(), 6u) << bad;
    EXPECT_EQ(read_file(file).value_or("?"), bad);
  }
}

TEST(SnippetsTest, SavedListsRoundTripWithOnlyTheirThreeKeys) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() + "/snippets.json";
  ASSERT_TRUE(save_snippets(file, {}));
  EXPECT_EQ(read_file(file).value_or(""), "[]");
  EXPECT_TRUE(load_snippets(file).empty());

  // White space around the list, another key order, an unknown key and an empty title are all
  // accepted. The unknown key is gone after the save.
  std::ofstream(file) << R"( [{"command":"ls","extra":true,"title":"","id":"a"}] )";
  auto loaded = load_snippets(file);
  ASSERT_EQ(loaded.size(), 1u);
  // The same snippet is saved twice to show that equal ids are neither merged nor refused.
  ASSERT_TRUE(save_snippets(file, {loaded[0], loaded[0]}));
  EXPECT_EQ(read_file(file).value_or(""),
            "[\n  {\n    \"id\": \"a\",\n    \"title\": \"\",\n    \"command\": \"ls\"\n  },\n"
            "  {\n    \"id\": \"a\",\n    \"title\": \"\",\n    \"command\": \"ls\"\n  }\n]");
  // The parent directory does not exist, so the save must fail. Only the start of the message is
  // compared, as the rest may depend on the system.
  EXPECT_EQ(quarn::test::error_or_empty(save_snippets(dir.path() + "/missing/snippets.json", {}))
                .rfind("Could not save snippets: ", 0),
            0u);
}

}  // namespace
}  // namespace quarn::store
