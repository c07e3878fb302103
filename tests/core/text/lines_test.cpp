// Cutting remote output into lines and pieces: the edge cases the readers rely on (a final line
// feed, carriage returns, empty text), since every module's parser now cuts through these.
#include "core/text/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/blanks_and_splits.hpp"

namespace quarn::text {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(TextLines, LinesWithoutTheirEndsAndNoEmptyLineAfterTheLast) {
  const struct {
    std::string_view text;
    Pieces lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"\n\na", {"", "", "a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      // A carriage return at the very end reads like one before a line feed.
      {"a\r\nb\r", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << std::string(c.text);
}

TEST(TextPieces, SplitKeepsEveryPieceSoTheTextComesBack) {
  const struct {
    std::string_view text;
    Pieces pieces;
  } cases[] = {
      {"", {""}},
      {"|", {"", ""}},
      {"a|b", {"a", "b"}},
      {"a||b|", {"a", "", "b", ""}},
      {"KEY|", {"KEY", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_at(c.text, '|'), c.pieces) << std::string(c.text);
    std::string joined;
    for (std::size_t i = 0; i < c.pieces.size(); ++i)
      joined += (i ? "|" : "") + std::string(c.pieces[i]);
    EXPECT_EQ(joined, c.text);
    EXPECT_EQ(join(split_at(c.text, '|'), "|"), c.text);
  }
  // Lines cut this way keep a section's exact text, carriage returns and last line feed too.
  EXPECT_EQ(split_at("x\r\ny\n", '\n'), (Pieces{"x\r", "y", ""}));
}

TEST(TextPieces, TrimTakesAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim_blanks(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trim_blanks(" \t\n"), "");
  EXPECT_EQ(trim_blanks(""), "");
  // A no-break space (U+00A0) is text here.
  EXPECT_EQ(trim_blanks("\xc2\xa0x "), "\xc2\xa0x");
}

}  // namespace
}  // namespace quarn::text
