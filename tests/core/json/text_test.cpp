// JSON text written piece by piece: byte for byte what the page receives for the same document.
#include "core/json/text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quarn::json {
namespace {

std::string written(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

TEST(JsonText, StringsAsTheDocumentWriterWritesThem) {
  const std::string cases[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      std::string("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x20\x7f", 11),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
      // Not UTF-8: lone continuation bytes, leads that never start a character, cut characters
      // (also at the end), overlong forms, surrogates and code points above U+10FFFF.
      "a\x80z",
      "\xbf\xbf",
      "\xc0\xaf \xc1\xbf",
      "\xc3",
      "\xe2\x82",
      "x\xe2\x82y",
      "\xf0\x9f\x98",
      "\xe0\x80\xaf \xe0\x9f\xbf",
      "\xed\xa0\x80 \xed\xbf\xbf \xed\x9f\xbf",
      "\xf0\x8f\xbf\xbf \xf4\x90\x80\x80 \xf5\x80\x80\x80 \xff\xfe",
      "mixed \"\n\xc3\xa9\x80\t",
  };
  for (const auto& text : cases)
    EXPECT_EQ(written(text), reply_text(Document(text))) << testing::PrintToString(text);
  // Plain runs are passed over eight bytes at a time: each kind of byte that needs a look, at
  // every place in and around such a run.
  const std::string specials[] = {"\"", "\\", "\x1f", std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80", "\x80", "\xe2\x82", "\xff"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text = std::string(at, 'p') + special + std::string(17 - at, 'q');
      EXPECT_EQ(written(text), reply_text(Document(text))) << testing::PrintToString(text);
      // Of these DEL and the whole characters go as they are; a text said to be plain is written
      // as it is.
      const bool plain = special == "\x7f" || special == "\xc3\xa9" || special == "\xe2\x82\xac" ||
                         special == "\xf0\x9f\x98\x80";
      EXPECT_EQ(plain_string(text), plain) << testing::PrintToString(text);
      if (plain_string(text)) { EXPECT_EQ(written(text), '"' + text + '"'); }
    }
  }
}

TEST(JsonText, RandomBytesAsTheDocumentWriterWritesThem) {
  std::mt19937 random(46);
  // Bytes drawn mostly from the ones where the forms could part: controls, quotes and the
  // starts and continuations of multibyte characters.
  const std::string alphabet = std::string("\x00\x1f\"\\a\x7f\x80\xbf\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xa0\x9f\x90\x8f", 20);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 12, ' ');
    for (auto& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(written(text), reply_text(Document(text))) << testing::PrintToString(text);
    if (plain_string(text)) { ASSERT_EQ(written(text), '"' + text + '"') << testing::PrintToString(text); }
  }
}

TEST(JsonText, SmallValuesAndTheValidityCheck) {
  const Document values[] = {nullptr, true, -12, 18446744073709551615u, 1.5, 13.0, 0.1, Document::array({"x", nullptr}),
                             Document{{"b", 1}, {"a", "\xff"}}};
  for (const auto& value : values) {
    std::string out = "[";
    append_value(out, value);
    out += ']';
    EXPECT_EQ(out, "[" + reply_text(value) + "]");
    EXPECT_TRUE(valid_text(out)) << out;
  }
  for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\"", "nul"}) EXPECT_FALSE(valid_text(text)) << text;
  EXPECT_TRUE(valid_text(" {\"a\":[1,2.5,null]}\n"));
}

}  // namespace
}  // namespace quarn::json
