// The stat reader and the text-or-binary rule of the editor's reads.
#include <gtest/gtest.h>

#include "core/modules/files/text_file.hpp"

namespace quarn::files {
namespace {

// Feeds hand-made reader output through parse_file_stat and file_content and looks at the built
// shell scripts as plain strings, so no server or shell is needed. The content checks share one
// fixed stat, which leaves the bytes and the UTF-8 flag to decide between text and binary.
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
  // Size 3 is not the length of "a\r\nb", which has 4 bytes: the JSON below reports 3, so the size
  // comes from the stat, not from the text.
  const FileStat stat{3, "17"};
  auto read = [&](std::string out, bool utf8) { return file_content({std::move(out), "", 0, utf8}, stat); };
  auto text = read("a\r\nb", true);
  EXPECT_EQ(text.text, "a\r\nb");
  EXPECT_FALSE(text.binary);
  EXPECT_EQ(read("", true).text, "");
  // U+FFFD that the file holds as UTF-8 is text; the same character standing in for bytes that
  // were not UTF-8 is not.
  auto replacement = read("caf\xEF\xBF\xBD", true);
  EXPECT_EQ(replacement.text, "caf\xEF\xBF\xBD");
  EXPECT_FALSE(replacement.binary);
  // The s suffix keeps the NUL inside the string; a plain literal would end at "a". That NUL makes
  // the first case binary although its flag says UTF-8.
  for (auto [out, utf8] : {std::pair{"a\0b"s, true}, std::pair{"caf\xEF\xBF\xBD"s, false}}) {
    auto c = read(out, utf8);
    EXPECT_TRUE(c.binary);
    EXPECT_FALSE(c.text);
  }
  EXPECT_EQ(to_json(text).dump(),
            R"({"text":"a\r\nb","size":3,"mtime":"17","binary":false,"tooLarge":false})");
}

TEST(TextFileScripts, ValuesAreQuoted) {
  EXPECT_EQ(file_read_script("/a b"), "head -c 5000000 -- '/a b'");
  const auto write = file_write_script("/it's", "1' x", 42);
  // A single quote would end the quoted word, so it becomes '\'': close, escaped quote, reopen.
  EXPECT_NE(write.find("p='/it'\\''s'; "), std::string::npos);
  EXPECT_NE(write.find("!= '1'\\'' x'"), std::string::npos);
  EXPECT_NE(write.find("qn_take \"$p\" 42 ||"), std::string::npos);
}

}  // namespace
}  // namespace quarn::files
