// The stat reader and the text-or-binary rule of the editor's reads.
#include <gtest/gtest.h>

#include "core/modules/files/text_file.hpp"

namespace quarn::files {
namespace {

TEST(TextFileStat, Reading) {
  struct Case {
    std::string_view output;
    std::optional<int64_t> size;
    std::string mtime;
  };
  for (const auto& c : std::vector<Case>{{"5000001\n1700000000\n", 5000001, "1700000000"},
                                         {" 12 \r\n 1700000000 ", 12, "1700000000"},
                                         {"12", std::nullopt, ""},
                                         {"x\n1\n", std::nullopt, ""},
                                         {"+\n1\n", std::nullopt, ""},
                                         {"0\n\n", 0, ""}}) {
    auto stat = parse_file_stat(c.output);
    EXPECT_EQ(stat.has_value(), c.size.has_value()) << c.output;
    if (stat && c.size) {
      EXPECT_EQ(stat->size, *c.size);
      EXPECT_EQ(stat->mtime, c.mtime);
    }
  }
}

TEST(TextFileContent, TextOrBinary) {
  using namespace std::string_literals;
  const FileStat stat{3, "17"};
  auto text = file_content("a\r\nb", stat);
  EXPECT_EQ(text.text, "a\r\nb");
  EXPECT_FALSE(text.binary);
  auto empty = file_content("", stat);
  EXPECT_EQ(empty.text, "");
  for (auto binary : {"a\0b"s, "caf\xEF\xBF\xBD"s}) {
    auto c = file_content(binary, stat);
    EXPECT_TRUE(c.binary);
    EXPECT_FALSE(c.text);
  }
  EXPECT_EQ(to_json(text).dump(),
            R"({"text":"a\r\nb","size":3,"mtime":"17","binary":false,"tooLarge":false})");
}

TEST(TextFileScripts, ValuesAreQuoted) {
  EXPECT_EQ(file_read_script("/a b"), "head -c 5000000 -- '/a b'");
  const auto write = file_write_script("/it's", "1' x", 42);
  EXPECT_NE(write.find("p='/it'\\''s'; "), std::string::npos);
  EXPECT_NE(write.find("!= '1'\\'' x'"), std::string::npos);
  EXPECT_NE(write.find("-ne 42 "), std::string::npos);
}

}  // namespace
}  // namespace quarn::files
