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
                                         {"0\n1\n", 0, "1"},
                                         // No time, no token: a save must never answer an empty one.
                                         {"0\n\n", std::nullopt, ""}}) {
    auto stat = parse_file_stat(c.output);
    EXPECT_EQ(stat.has_value(), c.size.has_value()) << c.output;
    if (stat && c.size) {
      EXPECT_EQ(stat->size, *c.size);
      EXPECT_EQ(stat->mtime, c.mtime);
    }
  }
}

// A save answers its new token only from the stat it made after writing, and only when the file
// then holds the bytes sent: a forced command's words, a banner or a short file are errors.
TEST(TextFileSaved, TokenOnlyFromTheStatAfterTheWrite) {
  const struct {
    std::string_view output;
    std::optional<std::string> token;
  } cases[] = {
      {"QUARN_SAVED|5|1700000000\n", "1700000000"},
      {"Welcome to the box\nQUARN_SAVED|5|1700000001\n", "1700000001"},
      {"", std::nullopt},
      {"This key may only run backups\n", std::nullopt},
      {"QUARN_SAVED|4|1700000000\n", std::nullopt},
      {"QUARN_SAVED|5|\n", std::nullopt},
      {"QUARN_SAVED|5|1700000000|x\n", std::nullopt},
      {"QUARN_SAVED|5|1700000000\nQUARN_SAVED|5|1700000000\n", std::nullopt},
      {"x QUARN_SAVED|5|1700000000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto saved = parse_saved(c.output, 5);
    EXPECT_EQ(saved.has_value(), c.token.has_value()) << c.output;
    if (saved && c.token) {
      EXPECT_EQ(*saved, *c.token);
    } else if (!saved) {
      EXPECT_TRUE(saved.error().starts_with("The file may not have been saved: ")) << saved.error();
    }
  }
  EXPECT_EQ(parse_saved("QUARN_SAVED|4|1700000000\n", 5).error(),
            "The file may not have been saved: it holds 4 bytes after the write, not the 5 that were sent.");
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
