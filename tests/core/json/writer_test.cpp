#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/json/strict_reader.hpp"

namespace quarn::json {
namespace {

TEST(Writer, FloatsInTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {13.0, "13.0"},
      {22.0, "22.0"},
      {12.34, "12.34"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.25e16, "1.25e16"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
  }
}

TEST(Writer, EveryFiniteDoubleReadsBackAsTheSameFloat) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    double value;
    std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const auto text = format_double(value);
    auto back = read_document(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(back->get<double>(), value) << text;
  }
}

TEST(Writer, PrettyAndCompactLayouts) {
  Document object = Document::object();
  object["z"] = 1;
  object["a"] = Document::array({true, nullptr, -3, 2.0});
  object["empty"] = Document::object();
  object["list"] = Document::array();
  object["nested"] = Document::object({{"k", "v"}});
  EXPECT_EQ(write(object, Layout::Pretty),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null,\n"
            "    -3,\n"
            "    2.0\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"k\": \"v\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write(object, Layout::Compact),
            R"({"z":1,"a":[true,null,-3,2.0],"empty":{},"list":[],"nested":{"k":"v"}})");
}

TEST(Writer, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::string text = std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f \x7f \xC3\xA9", 22);
  EXPECT_EQ(write(Document(text), Layout::Compact),
            "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xC3\xA9\"");
}

TEST(Writer, ValueObjectsComeOutInByteOrderOfTheKey) {
  auto value = read_value(R"({"b":1,"a":{"y":1,"x":1},"B":1,"\u00e9":1,"ab":1})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(write(*value, Layout::Compact),
            "{\"B\":1,\"a\":{\"x\":1,\"y\":1},\"ab\":1,\"b\":1,\"\xC3\xA9\":1}");
}

}  // namespace
}  // namespace quarn::json
