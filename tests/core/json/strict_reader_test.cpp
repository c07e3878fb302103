#include "core/json/strict_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn::json {
namespace {

std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth - 1; ++i) text += "{\"a\":";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

TEST(StrictReader, NestingStopsAt128Levels) {
  EXPECT_TRUE(read_document(nested_arrays(127)).has_value());
  EXPECT_TRUE(read_document(nested_objects(127)).has_value());
  EXPECT_FALSE(read_document(nested_arrays(128)).has_value());
  EXPECT_FALSE(read_document(nested_objects(128)).has_value());
  // Mixed containers count alike.
  EXPECT_FALSE(read_document("{\"x\":" + nested_arrays(127) + "}").has_value());
  EXPECT_TRUE(read_document("{\"x\":" + nested_arrays(126) + "}").has_value());
}

TEST(StrictReader, OnlyWhiteSpaceMayFollowTheDocument) {
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"{} \t\r\n", true},       {" \n[1]", true}, {"{}{}", false},    {"[1] x", false},
      {"\xEF\xBB\xBF{}", false}, {"", false},      {"   ", false},     {"{} \f", false},
      {"// c\n{}", false},       {"[1,]", false},  {"{'a':1}", false}, {"\"\xFF\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_document(c.text).has_value(), c.readable) << c.text;
  }
}

TEST(StrictReader, KeepsIntegersAndFloatsApart) {
  auto document = read_document(
      R"([0, 7, -7, 7.0, 1e2, 18446744073709551615, 18446744073709551616, -9223372036854775808])");
  ASSERT_TRUE(document.has_value()) << document.error();
  const auto& v = *document;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_EQ(v[5].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_EQ(v[7].get<std::int64_t>(), INT64_MIN);
}

TEST(StrictReader, RepeatedKeysStayInTheDocumentAndTheLaterWinsAsAValue) {
  auto document = read_document(R"({"b":1,"a":{"y":1,"x":2},"b":2})");
  ASSERT_TRUE(document.has_value());
  ASSERT_EQ(document->size(), 3u);
  std::string keys;
  for (const auto& [key, value] : document->items()) keys += key;
  EXPECT_EQ(keys, "bab");

  const Value value = to_value(*document);
  EXPECT_EQ(value.size(), 2u);
  EXPECT_EQ(value["b"], 2);
  EXPECT_EQ(value.begin().key(), "a");
  EXPECT_EQ(value["a"].begin().key(), "x");
}

TEST(StrictReader, SyntaxErrorsNameTheirPlace) {
  auto result = read_document("{\n  \"a\": tx }");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("line 2"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quarn::json
