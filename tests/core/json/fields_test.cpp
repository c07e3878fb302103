/*
 * Checks how parsed JSON is decoded into C++ values and which error text each mismatch gives. A
 * sample record is bound member by member to a reader, and the tests compare either the filled
 * record or the message. Variants and nested maps are decoded directly, without a record. The
 * messages are compared in full, so any change of wording in the decoders shows up here.
 */
#include "core/json/fields.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core/json/strict_reader.hpp"

namespace quarn::json {
namespace {

// One member for each kind of target the reader is tried with; members of the document that are
// not bound end up in extra.
struct Sample {
  std::string text;
  bool flag = false;
  double number = 0;
  std::int64_t signed_number = 0;
  std::uint64_t unsigned_number = 0;
  std::uint16_t port = 22;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  Value any;
  Object extra;
};

// A text that does not parse returns the parser's error before any member is bound. The reader
// fills the sample through the bindings, and the JSON names "signed" and "unsigned" differ from
// the C++ members they fill. Only text is required: a document without flag or list still reads.
Status read_sample(std::string_view text, Sample& sample) {
  auto document = read_document(text);
  if (!document) return std::unexpected(document.error());
  RecordReader reader("struct Sample");
  reader.required("text", sample.text)
      .field("flag", sample.flag)
      .field("number", sample.number)
      .field("signed", sample.signed_number)
      .field("unsigned", sample.unsigned_number)
      .field("port", sample.port)
      .field("maybe", sample.maybe)
      .field("list", sample.list)
      .field("any", sample.any);
  return reader.read(*document, &sample.extra);
}

// Success gives "(read)", so a case that should fail but reads shows up as an ordinary text
// mismatch.
std::string error_of(std::string_view text) {
  Sample sample;
  auto result = read_sample(text, sample);
  return result ? "(read)" : result.error();
}

TEST(RecordReader, Messages) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A wrong kind of value is an "invalid type", an integer outside the target's range an "invalid
  // value": 65536 is out of range for u16, while 22.0 is a floating point number even though it is
  // whole. 9223372036854775808 is 2^63, which still fits an unsigned 64-bit integer and so is
  // reported as one; 18446744073709551616 is 2^64, fits neither integer type and arrives as
  // floating point. The last two cases lack text as well, yet the bad member is what gets named.
  const Case cases[] = {
      {R"({})", "missing field `text`"},
      {R"([])", "invalid type: sequence, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"a","flag":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"text":"a","number":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"text":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"text":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"text":"a","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
      {R"({"text":"a","port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"text":"a","signed":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"text":"a","signed":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"text":"a","signed":4.5})", "invalid type: floating point `4.5`, expected i64"},
      {R"({"text":"a","unsigned":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"text":"a","unsigned":15.0})", "invalid type: floating point `15.0`, expected u64"},
      {R"({"text":"a","maybe":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"text":"a","list":null})", "invalid type: null, expected a sequence"},
      {R"({"text":"a","list":["x",null]})", "invalid type: null, expected a string"},
      {R"({"text":"a","list":{}})", "invalid type: map, expected a sequence"},
      // Members are read in document order: the earlier fault is named.
      {R"({"port":-1,"flag":1})", "invalid value: integer `-1`, expected u16"},
      {R"({"flag":1,"port":-1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
}

// The integers sit at the limits of their types, where a detour through double would lose digits.
// The integer 14 is accepted for a double, and null leaves the optional empty. Names match by
// exact case, so "Text" is kept as an extra beside the bound "text".
TEST(RecordReader, ReadsBoundMembersAndKeepsTheOthers) {
  Sample sample;
  auto result = read_sample(
      R"({"zeta":1,"text":"t","signed":-9223372036854775808,"unsigned":18446744073709551615,
          "port":65535,"number":14,"maybe":null,"any":{"b":1,"a":[1.0]},"alpha":{"y":1,"x":2},
          "zeta":2.0,"Text":"kept"})",
      sample);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(sample.text, "t");
  EXPECT_EQ(sample.signed_number, INT64_MIN);
  EXPECT_EQ(sample.unsigned_number, UINT64_MAX);
  EXPECT_EQ(sample.port, 65535);
  EXPECT_EQ(sample.number, 14.0);
  EXPECT_FALSE(sample.maybe.has_value());
  EXPECT_EQ(sample.any.dump(), R"({"a":[1.0],"b":1})");
  // A repeated name is an error for a bound member but not for an extra: zeta appears twice and
  // counts once, with the last value, 2.0, replacing 1. Iteration follows byte order, which puts
  // the capital T before the lowercase names.
  ASSERT_EQ(sample.extra.size(), 3u);
  auto it = sample.extra.begin();
  EXPECT_EQ((it++)->first, "Text");
  EXPECT_EQ((it++)->first, "alpha");
  EXPECT_EQ(it->first, "zeta");
  EXPECT_TRUE(it->second.is_number_float());
  EXPECT_EQ(it->second.get<double>(), 2.0);
}

// The result is the index into texts, so the order of that array is part of the contract:
// "Password" gives 1. Case and trailing spaces count. The object form needs null as its value;
// with 1 instead, the whole object is refused as a map.
TEST(DecodeVariant, AcceptsExactTextsAndTheGenericForm) {
  constexpr std::array<std::string_view, 2> texts{"SSH Agent", "Password"};
  struct Case {
    const char* text;
    std::expected<std::size_t, std::string> result;
  };
  const Case cases[] = {
      {R"("Password")", 1},
      {R"({"SSH Agent":null})", 0},
      {R"("password")",
       std::unexpected("unknown variant `password`, expected one of `SSH Agent`, `Password`")},
      {R"("SSH Agent ")",
       std::unexpected("unknown variant `SSH Agent `, expected one of `SSH Agent`, `Password`")},
      {R"({"SSH Agent":1})", std::unexpected("invalid type: map, expected enum Method")},
      {R"(3)", std::unexpected("invalid type: integer `3`, expected enum Method")},
  };
  for (const auto& c : cases) {
    auto document = read_document(c.text);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(decode_variant(*document, texts, "Method"), c.result) << c.text;
  }
}

TEST(Decode, MapsAndOptionalsOfMaps) {
  std::optional<std::map<std::string, std::vector<std::int64_t>>> map;
  // Unlike a bound record member, a repeated map key is no error: the later list replaces the
  // earlier one, so b holds 3 and not 1 and 3.
  ASSERT_TRUE(decode(read_document(R"({"b":[1],"a":[-2],"b":[3]})").value(), map).has_value());
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(*map, (std::map<std::string, std::vector<std::int64_t>>{{"a", {-2}}, {"b", {3}}}));
  // The optional still holds the map decoded above, so this shows that null clears an existing
  // value.
  ASSERT_TRUE(decode(read_document("null").value(), map).has_value());
  EXPECT_FALSE(map.has_value());
  // A fault deep inside is reported as the element's own error, without the key or index where it
  // was found.
  EXPECT_EQ(decode(read_document(R"({"a":["x"]})").value(), map).error(),
            "invalid type: string \"x\", expected i64");
  EXPECT_EQ(decode(read_document("[]").value(), map).error(),
            "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace quarn::json
