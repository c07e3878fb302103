// redis-cli's formatted replies, read and written back, and the input lines that carry any bytes
// to Redis; the captured replies come from Debian 12's redis-cli 7.0
// (tests/fixtures/dbclient/capture_redis.sh).
#include <gtest/gtest.h>

#include "core/modules/dbclient/redis/runner.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using R = RedisReply;
// The captured batches echo this marker after each command, so the constant must stay equal to the
// one in the fixtures.
constexpr std::string_view marker = "QN0123456789abcdef0123456789abcdef";

// The reply texts of a captured batch, which must have succeeded.
std::vector<std::string> captured(const std::string& name, std::size_t lines) {
  // The fixture supplies the two output streams and the exit code is set to 0 here, since a failed
  // run yields no texts to read.
  const ssh::ExecOutput output{test::read_fixture("dbclient/redis/" + name + ".out"),
                               test::read_fixture("dbclient/redis/" + name + ".err"), 0};
  // lines is the number of commands in the captured batch; a marker is expected for each, so too
  // high a count would turn the capture into a failed run.
  auto read = read_redis_cli_output(output, lines, marker);
  EXPECT_EQ(read.error, std::nullopt) << name;
  return read.texts;
}

TEST(DbcRedisReply, ReadsEachFormOfOneLine) {
  // Integers that cannot be read become 0, among them 9223372036854775808, one above the largest
  // 64-bit value. Trailing line breaks are dropped, but the CR before the last one stays. In a
  // quoted string \x41 becomes A, while in \xZZ and \q just the backslash goes. Text after the
  // closing quote is ignored, and a missing closing quote ends the string at the end of the input.
  // Bytes that are not UTF-8 become U+FFFD and set the flag to false.
  const std::vector<std::pair<std::string, R>> cases{
      {"", R::of_status("")},
      {"\n\n", R::of_status("")},
      {"(nil)", R::nil()},
      {"(true)", R::of_integer(1)},
      {"(false)", R::of_integer(0)},
      {"(integer) 42", R::of_integer(42)},
      {"(integer) -9223372036854775808", R::of_integer(INT64_MIN)},
      {"(integer) +7", R::of_integer(7)},
      {"(integer) abc", R::of_integer(0)},
      {"(integer) ", R::of_integer(0)},
      {"(integer) -", R::of_integer(0)},
      {"(integer) 9223372036854775808", R::of_integer(0)},
      {"(error) ERR unknown command 'BOGUS', with args beginning with: 'x' ",
       R::of_error("ERR unknown command 'BOGUS', with args beginning with: 'x'")},
      {"(empty array)", R::of_array({})},
      {"(empty list or set)", R::of_array({})},
      {"(double) 1.5", R::of_string("1.5")},
      {"OK", R::of_status("OK")},
      {"# Server\r\nredis_version:7.0.15\r\n", R::of_status("# Server\r\nredis_version:7.0.15\r")},
      {"%1\n1# \"a\" => 1", R::of_status("%1\n1# \"a\" => 1")},
      {"\"hello world\"", R::of_string("hello world")},
      {"\"a \\\"b\\\" \\\\c\"", R::of_string("a \"b\" \\c")},
      {"\"\\a\\b\\n\\r\\t\\x41\\x4a\\xZZ\\q\"", R::of_string("\a\b\n\r\tAJxZZq")},
      {"\"ends in \\", R::of_string("ends in \\")},
      {"\"unclosed", R::of_string("unclosed")},
      {"\"closed\" and more\nnext line", R::of_string("closed")},
      {"\"\\xc3\\xa9t\\xc3\\xa9\\n\"", R::of_string("\xc3\xa9t\xc3\xa9\n")},
      {"\"\\xff\\xferaw\"", R::of_string("\xef\xbf\xbd\xef\xbf\xbdraw", false)},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_redis_reply(text), want) << text;
}

TEST(DbcRedisReply, ReadsCapturedArraysElementByElement) {
  // One text for each of ten commands, in the order they were sent; the indexes below rely on that
  // order.
  const auto texts = captured("nested", 10);
  ASSERT_EQ(texts.size(), 10u);
  // XRANGE: an entry of id and field list, nested two deep.
  EXPECT_EQ(parse_redis_reply(texts[0]),
            R::of_array({R::of_array({R::of_string("1-1"), R::of_array({R::of_string("kind"), R::of_string("login")})})}));
  // Twelve items: redis-cli right-aligns the labels, so all share one content column.
  const auto twelve = parse_redis_reply(texts[1]);
  // Twelve labels mix one and two digits, so items 1 and 12 check both widths.
  ASSERT_EQ(twelve.elements.size(), 12u);
  EXPECT_EQ(twelve.elements[0], R::of_string("item1"));
  EXPECT_EQ(twelve.elements[11], R::of_string("item12"));
  EXPECT_EQ(parse_redis_reply(texts[2]), R::of_array({}));
  EXPECT_EQ(parse_redis_reply(texts[3]), R::nil());
  EXPECT_EQ(parse_redis_reply(texts[4]), R::of_integer(11));
  EXPECT_EQ(parse_redis_reply(texts[5]), R::of_string("1.5"));
  EXPECT_EQ(parse_redis_reply(texts[6]), R::of_status("OK"));
  EXPECT_EQ(parse_redis_reply(texts[7]), R::of_string("a \"b\" \\c"));
  // Just the kind is compared here, so the wording of the server's message is left open.
  EXPECT_EQ(parse_redis_reply(texts[8]).kind, R::Kind::error);
  EXPECT_EQ(parse_redis_reply(texts[9]), R::of_integer(1));

  // HSCAN's cursor and an empty list of a missing key.
  const auto gone = captured("value_gone", 12);
  // Index 5 is HSCAN's place in the twelve-command batch of redis_value_batch. The reply pairs the
  // cursor "0" with an empty list, which must stay an element and not vanish.
  EXPECT_EQ(parse_redis_reply(gone[5]), R::of_array({R::of_string("0"), R::of_array({})}));
  // A key name that is not UTF-8 among others.
  const auto scan = parse_redis_reply(captured("scan", 1)[0]);
  ASSERT_EQ(scan.elements.size(), 2u);
  // elements[1] is SCAN's list of names after the cursor. The false marks a name whose bytes were
  // replaced, so the text shown can no longer be sent back as that key.
  EXPECT_EQ(scan.elements[1].elements[4], R::of_string("bin\xef\xbf\xbdname", false));
}

TEST(DbcRedisReply, FormatsInRedisCliStyle) {
  // A nested array starts on the line of its own label, and its further lines are indented by that
  // label's width, three columns here.
  const R nested = R::of_array({R::of_string("0"), R::of_array({R::of_string("a"), R::of_integer(2), R::nil()}),
                                R::of_error("NOPERM no"), R::of_array({})});
  EXPECT_EQ(format_redis_reply(nested),
            "1) \"0\"\n"
            "2) 1) \"a\"\n"
            "   2) (integer) 2\n"
            "   3) (nil)\n"
            "3) (error) NOPERM no\n"
            "4) (empty)");
  std::vector<R> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(R::of_integer(i));
  const std::string labels = format_redis_reply(R::of_array(twelve));
  // Labels are padded to the width of the highest number, so with twelve items 1) gets a leading
  // blank and 10) none.
  EXPECT_TRUE(labels.starts_with(" 1) (integer) 1\n 2) (integer) 2\n")) << labels;
  EXPECT_TRUE(labels.ends_with("\n 9) (integer) 9\n10) (integer) 10\n11) (integer) 11\n12) (integer) 12")) << labels;
  // Outer label and padding add up: "1) " is followed by " 1)", and the second line has three
  // blanks of indent plus one of padding before 2).
  EXPECT_EQ(format_redis_reply(R::of_array({R::of_array(twelve)})).substr(0, 32), "1)  1) (integer) 1\n    2) (integ");
  // The formatter writes a line break inside a string as it is, where redis-cli would print an
  // escape.
  EXPECT_EQ(format_redis_reply(R::of_string("line\nbreak")), "\"line\nbreak\"");
  EXPECT_EQ(format_redis_reply(R::of_string("\xef\xbf\xbd", false)), "\"\xef\xbf\xbd\"  (binary, shown lossily)");
  EXPECT_EQ(format_redis_reply(R::of_status("PONG")), "PONG");
  EXPECT_EQ(format_redis_reply(R::of_integer(-3)), "(integer) -3");
  // What redis-cli printed reads back to the same reply once formatted again.
  const auto value = captured("value_user_1", 12)[5];
  // The comparison is between parsed replies, not texts, because the formatter does not restore
  // redis-cli's escapes.
  EXPECT_EQ(parse_redis_reply(format_redis_reply(parse_redis_reply(value))), parse_redis_reply(value));
}

TEST(DbcRedisReply, ReadsNumbersAndTextsAndWritesJson) {
  using I = std::optional<std::int64_t>;
  using T = std::optional<std::string>;
  // Each case holds the reply, its number and its text. A string of decimal digits with an
  // optional sign counts as a number, but a status "12" gives just a text. Nil, errors and arrays
  // give neither.
  const std::vector<std::tuple<R, I, T>> cases{
      {R::of_integer(-2), I(-2), T("-2")},   {R::of_string("+15"), I(15), T("+15")},
      {R::of_string("1.5"), I(), T("1.5")},  {R::of_string(""), I(), T("")},
      {R::of_string("-"), I(), T("-")},      {R::of_status("12"), I(), T("12")},
      {R::nil(), I(), T()},                  {R::of_error("ERR"), I(), T()},
      {R::of_array({R::of_integer(1)}), I(), T()},
  };
  for (const auto& [reply, number, text] : cases) {
    EXPECT_EQ(redis_reply_int(reply), number) << format_redis_reply(reply);
    EXPECT_EQ(redis_reply_text(reply), text) << format_redis_reply(reply);
  }
  // One reply of each kind, inside an array. Nil is written without a value key, and a string with
  // replaced bytes becomes an object whose valid is false, so a reader of the JSON can tell the
  // text is lossy.
  const R all = R::of_array({R::nil(), R::of_integer(5), R::of_string("x\xef\xbf\xbd", false), R::of_status("OK"),
                             R::of_error("ERR e"), R::of_array({})});
  EXPECT_EQ(redis_reply_to_json(all).dump(),
            R"({"kind":"array","value":[{"kind":"null"},{"kind":"integer","value":5},)"
            R"({"kind":"string","value":{"text":")" "x\xef\xbf\xbd"
            R"(","valid":false}},{"kind":"status","value":"OK"},)"
            R"({"kind":"error","value":"ERR e"},{"kind":"array","value":[]}]})");
}

TEST(DbcRedisReply, CommandLinesQuoteEveryArgumentButTheName) {
  // Quotes and backslashes get a backslash, and control or non-ASCII bytes become \xNN. A line
  // break in a value is thus written \x0a, and the command stays on one input line. An empty
  // argument still needs its pair of quotes, or it would vanish. The NUL case passes a length
  // because a C string would end at its first byte.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, ""},
      {{"PING"}, "PING"},
      {{"SET", "k", "a b"}, "SET \"k\" \"a b\""},
      {{"SET", "q\"\\", "l\nf\r\t\x01"}, "SET \"q\\\"\\\\\" \"l\\x0af\\x0d\\x09\\x01\""},
      {{"SET", "\xc3\xa9", std::string("\x00\xff", 2)}, "SET \"\\xc3\\xa9\" \"\\x00\\xff\""},
      {{"SET", ""}, "SET \"\""},
      // The name goes as it is: a blank in it makes two words for redis-cli.
      {{"MEMORY USAGE", "k"}, "MEMORY USAGE \"k\""},
  };
  for (const auto& [args, line] : cases) EXPECT_EQ(redis_command_line(args), line) << line;
}

}  // namespace
}  // namespace quarn::dbclient
