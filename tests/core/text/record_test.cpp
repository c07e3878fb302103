// Records carry outside text through a script's reply: names that hold the reply's own structure
// (line breaks, '|', markers, bytes that are not UTF-8) come back whole from dash and BusyBox sh,
// and a line that only looks like a record of the kind is refused, never read as part of one.
#include "core/text/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/shell_quote.hpp"
#include "tests/support/shell_syntax.hpp"

namespace quarn::text {
namespace {

using Fields = std::vector<std::string>;

TEST(Record, HostileNamesComeBackWholeFromEveryShell) {
  const std::vector<std::string> names = {
      "plain", "", "a\nEND|ok\nb", "x|y|z", "tab\there", "\\n and \\0101", "-leading", "it's",
      "\"q\"", "$(id)", "@@END", std::string(240, 'n'), "\xF0\x9F\x98\x80", "\xff\xfe not utf-8", "end\n"};
  std::string script(kRecordShell);
  for (const auto& name : names)
    script += "qr_rec N 7 \"$(qr_b64 " + shell_single_quote(name) + ")\" done\n";
  script += "qr_rec END ok\n";
  for (const std::string shell : {"dash", "busybox sh"}) {
    const std::string out = test::shell_output(shell + " -c " + shell_single_quote(script));
    const Records read = read_records(out, "N", "pbp");
    EXPECT_FALSE(read.refused) << shell;
    ASSERT_EQ(read.rows.size(), names.size()) << shell;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read.rows[i], (Fields{"7", names[i], "done"})) << shell;
    // The marker counts once, as the line of its own kind, not inside any name that carries it.
    EXPECT_EQ(read_records(out, "END", "p").rows, (std::vector<Fields>{{"ok"}})) << shell;
  }
}

TEST(Record, ALineThatDoesNotReadIsRefusedAndNeverPartOfARecord) {
  const struct {
    std::string_view line;
    std::optional<Fields> fields;
  } cases[] = {
      {"N|1|YQ==", Fields{"1", "a"}},
      {"N|1|YQ==\r", Fields{"1", "a"}},
      {"N|1|", Fields{"1", ""}},
      {"N|1|YQ==|x", std::nullopt},  // one field too many
      {"N|1", std::nullopt},         // one too few
      {"N|1|YQ=", std::nullopt},     // not a multiple of four
      {"N|1|Y===", std::nullopt},    // padding where a digit must be
      {"N|1|YQ==YQ==", std::nullopt},// padding inside
      {"N|1|Y Q=", std::nullopt},    // outside the alphabet
      {"NX|1|YQ==", std::nullopt},   // another kind that starts alike
      {" N|1|YQ==", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_record(c.line, "N", "pb"), c.fields) << c.line;
  const Records read = read_records("N|1|YQ==\nNX|2|YQ==\nN|2|!!!!\nother\n", "N", "pb");
  EXPECT_TRUE(read.refused);
  EXPECT_EQ(read.rows, (std::vector<Fields>{{"1", "a"}}));
  EXPECT_EQ(read_record("END", "END", ""), std::optional<Fields>(Fields()));
}

}  // namespace
}  // namespace quarn::text
