// The script that hands the page its messages: a long message goes as a single-quoted string to
// JSON.parse, which must give back exactly the message's text.
#include "platform/page_script.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/json/text.hpp"

namespace quarn::platform {
namespace {

// What a script engine reads from a single-quoted string literal at the start of `literal`,
// for the escapes the writer may use; fails the test on anything a literal cannot hold as it is.
std::string read_literal(std::string_view literal, std::size_t* used = nullptr) {
  std::string out;
  EXPECT_EQ(literal.substr(0, 1), "'");
  std::size_t i = 1;
  for (; i < literal.size() && literal[i] != '\''; ++i) {
    const char c = literal[i];
    EXPECT_TRUE(c != '\n' && c != '\r' && literal.substr(i, 3) != "\xe2\x80\xa8" && literal.substr(i, 3) != "\xe2\x80\xa9")
        << "a line terminator at " << i;
    if (c != '\\') {
      out += c;
      continue;
    }
    const char kind = literal.at(++i);
    if (kind == 'x') {
      out += static_cast<char>(std::stoi(std::string(literal.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (kind == 'u') {
      const auto code = literal.substr(i + 1, 4);
      EXPECT_TRUE(code == "2028" || code == "2029") << code;
      out += code == "2028" ? "\xe2\x80\xa8" : "\xe2\x80\xa9";
      i += 4;
    } else {
      EXPECT_TRUE(kind == '\\' || kind == '\'') << kind;
      out += kind;
    }
  }
  EXPECT_LT(i, literal.size()) << "no closing quote";
  if (used) *used = i + 1;
  return out;
}

std::string literal_of(std::string_view text) {
  std::string out = "x";
  EXPECT_TRUE(append_script_string(out, text));
  EXPECT_EQ(out[0], 'x');
  return out.substr(1);
}

TEST(PageScript, StringsReadBackAsTheyWere) {
  const std::string cases[] = {
      "",
      R"({"kind":"reply","id":7,"ok":true,"value":{"rows":[["1","c4ca4238a0b923820dcc509a6f75849b"],[null,""]]}})",
      "it's \\ a \"quote\" \\' \\\\'' and \\u0041",
      std::string("\x00\x01\x1f\x7f \t\n\r", 9),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
      "lines \xe2\x80\xa8 and \xe2\x80\xa9 paragraphs, \xe2\x80\xa7 and \xe2\x80\xaa are not",
  };
  for (const auto& text : cases) {
    std::size_t used = 0;
    const auto literal = literal_of(text);
    EXPECT_EQ(read_literal(literal, &used), text) << literal;
    EXPECT_EQ(used, literal.size()) << literal;
  }
  // Plain runs are passed over eight bytes at a time: each kind of byte that needs a look, at
  // every place in and around such a run.
  const std::string specials[] = {"'", "\\", "\n", "\x1f", std::string(1, '\0'), "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\""};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'p') + special + std::string(17 - at, 'q');
      EXPECT_EQ(read_literal(literal_of(text)), text) << testing::PrintToString(text);
    }
  }
  std::mt19937 random(46);
  const std::string pieces[] = {"'", "\\", "\"", "\n", "\r", "\x01", " ", "a", "{", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc3\xa9"};
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (std::size_t n = random() % 40; n > 0; --n) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(read_literal(literal_of(text)), text) << testing::PrintToString(text);
  }
}

TEST(PageScript, TextThatIsNotUtf8IsRefused) {
  for (const std::string text : {"a\x80z", "\xc3", "0123456789\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
    std::string out = "kept";
    EXPECT_FALSE(append_script_string(out, text)) << testing::PrintToString(text);
    EXPECT_EQ(out, "kept");
  }
}

TEST(PageScript, EachMessageIsOneDispatchInOrder) {
  const std::string small = R"({"kind":"event","event":"x","payload":"it's"})";
  std::string large = R"({"kind":"reply","id":1,"ok":true,"value":[)";
  while (large.size() < 70000) large += R"("row's cell",)";
  large += "null]}";
  std::string broken = large;
  broken.replace(100, 1, "\xff");
  const auto script = page_script({small, large, broken});
  const std::string head = "try{window.__quarn_dispatch(", tail = ")}catch(e){setTimeout(()=>{throw e})}\n";
  std::string expected_broken = head + "JSON.parse(";
  json::append_string(expected_broken, broken);
  expected_broken += ")" + tail;
  // The first as its own text, the second read back from its quotes, the third (not UTF-8) as a
  // JSON string with its bad byte replaced, as before.
  const std::string first = head + small + tail;
  ASSERT_EQ(script.substr(0, first.size()), first);
  const std::string second_head = head + "JSON.parse(";
  ASSERT_EQ(script.substr(first.size(), second_head.size()), second_head);
  std::size_t used = 0;
  EXPECT_EQ(read_literal(std::string_view(script).substr(first.size() + second_head.size()), &used), large);
  const std::size_t third = first.size() + second_head.size() + used + 1 + tail.size();
  EXPECT_EQ(script.substr(first.size() + second_head.size() + used, 1 + tail.size()), ")" + tail);
  EXPECT_EQ(script.substr(third), expected_broken);
}

}  // namespace
}  // namespace quarn::platform
