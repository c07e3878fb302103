// The readers of the SQL clients' output, on output captured from MariaDB 10.11, psql 15 and
// sqlite3 3.40.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/psql_output.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;
// An SQL NULL in an expected row, kept apart from S("") so that a reader mixing up the two fails.
const S null = std::nullopt;

// The capture holds three sets: rows, an empty result and an affected-row count. The number of
// sets is asserted before they are indexed, since reading past the end of the vector would be
// undefined.
TEST(DbcMysqlXml, ReadsRowsNullsEntitiesAndEmptySets) {
  const auto sets = parse_mysql_xml(test::read_fixture("dbclient/mysql_xml_rows.out"));
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].columns, (std::vector<std::string>{"id", "v", "b", "nl"}));
  ASSERT_EQ(sets[0].rows.size(), 3u);
  // Entities are decoded exactly once, so the &lt; that belongs to the value survives; a second
  // pass would give "a<b < c".
  EXPECT_EQ(sets[0].rows[0], (Row{S("1"), S("a<b &lt; c"), S("0x78"), S("line1\nline2")}));
  EXPECT_EQ(sets[0].rows[1], (Row{S("2"), null, S("0x00FF"), S("line1\nline2")}));
  EXPECT_EQ(sets[0].rows[2], (Row{S("3"), S(""), null, S("line1\nline2")}));
  // An empty set has no column names here, unlike in the psql reader below, which keeps the header
  // of a set without rows.
  EXPECT_TRUE(sets[1].columns.empty());
  EXPECT_TRUE(sets[1].rows.empty());
  // The affected-row count arrives as a set of its own, and the count is text like any other
  // field.
  EXPECT_EQ(sets[2].columns, std::vector<std::string>{"__qn_affected"});
  EXPECT_EQ(sets[2].rows[0][0], S("1"));
}

TEST(DbcMysqlXml, FailingSecondStatementKeepsTheFirstSetAndTheErrorLine) {
  const auto sets = parse_mysql_xml(test::read_fixture("dbclient/mysql_xml_error.out"));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].rows[0][0], S("1"));
  EXPECT_EQ(mysql_error_text(test::read_fixture("dbclient/mysql_xml_error.err")),
            "ERROR 1146 (42S02) at line 2: Table 'qn.no_such_table' doesn't exist");
  EXPECT_EQ(mysql_error_text("  only a warning \r\n"), "only a warning");
  // Lines before the ERROR line are dropped and lines after it kept: "x" goes, "more" stays, CR LF
  // becomes LF and the last line break is cut.
  EXPECT_EQ(mysql_error_text("x\r\nERROR 1 at line 1: a\r\nmore\r\n"), "ERROR 1 at line 1: a\nmore");
}

TEST(DbcMysqlXml, MalformedOutputKeepsWhatWasRead) {
  // One whole row inside a set that is not closed; the first two cases append a different broken
  // ending to it.
  const std::string head = "<resultset statement=\"s\" xmlns:xsi=\"x\">\n<row><field name=\"a\">1</field></row>\n";
  // A cut-off row: the set so far is kept, the broken row dropped.
  auto sets = parse_mysql_xml(head + "<row><field name=\"a\">2");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].rows.size(), 1u);
  // No closing tag: the set is kept and the parse ends.
  sets = parse_mysql_xml(head + "<resultset statement=\"t\">");
  // The second opening tag does not add a set of its own.
  EXPECT_EQ(sets.size(), 1u);
  EXPECT_TRUE(parse_mysql_xml("<resultset statement=\"never closed").empty());
}

TEST(DbcXmlText, DecodesNamedEntitiesAmpLast) {
  EXPECT_EQ(decode_xml_text("&lt;&gt;&quot;&apos;&amp;"), "<>\"'&");
  // &amp; is replaced last, so the & it yields is not read again. Replaced first, &amp;lt; would
  // become &lt; and then <.
  EXPECT_EQ(decode_xml_text("&amp;lt;"), "&lt;");
  EXPECT_EQ(decode_xml_text("&#65;"), "&#65;");
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(decode_xml_text("a\xff"), "a\xEF\xBF\xBD");
}

TEST(DbcSqliteQuote, ReadsCapturedQuoteMode) {
  const std::string out = test::read_fixture("dbclient/sqlite_quote_rows.out");
  const std::string marker = "QNfedcba9876543210fedcba9876543210\n";
  // The second chunk between markers holds the SELECT.
  const auto first = out.find(marker);
  const auto second = out.find(marker, first + marker.size());
  // The cut starts just past the first marker and ends just before the second. The marker's size
  // is subtracted again because first points at the marker's start.
  const auto rows = parse_sqlite_quote_rows(out.substr(first + marker.size(), second - first - marker.size()));
  ASSERT_EQ(rows.size(), 4u);
  // The header comes back as an ordinary first row, so four rows mean three rows of data.
  EXPECT_EQ(rows[0], (Row{S("id"), S("v"), S("b"), S("r")}));
  // A comma or line break between apostrophes does not split the field. The blob keeps its literal
  // form X'00ff' as text.
  EXPECT_EQ(rows[1], (Row{S("1"), S("it's,a\nline"), S("X'00ff'"), S("1.5")}));
  EXPECT_EQ(rows[2], (Row{S("2"), null, null, null}));
  // NULL between apostrophes is a four-letter text, while a bare NULL, as in the row above, is no
  // value.
  EXPECT_EQ(rows[3], (Row{S("3"), S("NULL"), S(""), S("-2.0")}));
}

TEST(DbcSqliteQuote, EdgeForms) {
  EXPECT_TRUE(parse_sqlite_quote_rows("").empty());
  EXPECT_EQ(parse_sqlite_quote_rows("'open"), (std::vector<Row>{{S("open")}}));
  // A character after a closing apostrophe starts the next row.
  EXPECT_EQ(parse_sqlite_quote_rows("'a'b\n"), (std::vector<Row>{{S("a")}, {S("b")}}));
  // Nothing between two commas is an empty text, not a NULL.
  EXPECT_EQ(parse_sqlite_quote_rows("1,,NULL"), (std::vector<Row>{{S("1"), S(""), null}}));
}

TEST(DbcPsqlOutput, ReadsCapturedRunWithTagsNullsAndEmptySets) {
  // Separators and null marker are derived from this token, so it has to be the one used for the
  // capture; with another, the reader would find no place to cut.
  const auto markers = psql_output_markers("QN0123456789abcdef0123456789abcdef");
  const auto parsed = parse_psql_output(test::read_fixture("dbclient/psql_rows.out"), markers.field_separator,
                                        markers.record_separator + "\n", markers.null_marker);
  ASSERT_EQ(parsed.sets.size(), 3u);
  EXPECT_EQ(parsed.sets[0].columns, (std::vector<std::string>{"id", "v", "nl"}));
  ASSERT_EQ(parsed.sets[0].rows.size(), 3u);
  EXPECT_EQ(parsed.sets[0].rows[0], (Row{S("1"), S("a"), S("l1\nl2")}));
  EXPECT_EQ(parsed.sets[0].rows[1], (Row{S("2"), null, S("l1\nl2")}));
  EXPECT_EQ(parsed.sets[0].rows[2], (Row{S("3"), S(""), S("l1\nl2")}));
  EXPECT_EQ(parsed.sets[1].columns, std::vector<std::string>{"one"});
  EXPECT_TRUE(parsed.sets[1].rows.empty());
  EXPECT_EQ(parsed.sets[2].rows, (std::vector<Row>{{S("42")}}));
  EXPECT_EQ(parsed.messages,
            (std::vector<std::string>{"DROP TABLE", "CREATE TABLE", "INSERT 0 3", "DO", "UPDATE 2"}));
  // INSERT 0 3 adds 3 and UPDATE 2 adds 2; DROP TABLE, CREATE TABLE and DO add nothing.
  EXPECT_EQ(psql_affected_rows(parsed.messages), 5);
}

// The output read as it arrives gives what the whole output gives, wherever the pieces part: in a
// marker, a value, a footer or a character of several bytes. A value that is not UTF-8 reads with
// its bad byte replaced, and a character split between two pieces stays whole.
TEST(DbcPsqlOutput, ReadsTheSameInAnyPieces) {
  const std::string run_id = "QN0123456789abcdef0123456789abcdef";
  const auto m = psql_output_markers(run_id);
  const std::string rs = m.record_separator + "\n";
  const std::string fs = m.field_separator;
  const std::string captured = test::read_fixture("dbclient/psql_rows.out");
  const std::string odd = "NOTICE:  x\nv" + fs + "w" + rs + "caf\xc3\xa9" + fs + "bad\xff" + rs + "(1 row)\nSELECT 1\n";
  for (const std::string& output : {captured, odd}) {
    const auto whole = read_psql_marked_output(output, run_id);
    ASSERT_FALSE(whole.sets.empty());
    auto expect_same = [&](PsqlOutputReader& reader, std::size_t at) {
      const auto read = psql_query_result(std::move(reader).finish());
      EXPECT_EQ(read.sets, whole.sets) << "parted at " << at;
      EXPECT_EQ(read.messages, whole.messages) << "parted at " << at;
      EXPECT_EQ(read.affected, whole.affected) << "parted at " << at;
    };
    for (std::size_t at = 0; at <= output.size(); ++at) {
      auto reader = psql_marked_reader(run_id);
      reader.feed(std::string_view(output).substr(0, at));
      reader.feed(std::string_view(output).substr(at));
      expect_same(reader, at);
    }
    auto bytewise = psql_marked_reader(run_id);
    for (char byte : output) bytewise.feed(std::string_view(&byte, 1));
    EXPECT_EQ(bytewise.fed(), output.size());
    expect_same(bytewise, 1);
  }
  const auto read = read_psql_marked_output(odd, run_id);
  EXPECT_EQ(read.sets[0].rows, (std::vector<Row>{{"caf\u00e9", "bad\ufffd"}}));
  EXPECT_EQ(read.messages, (std::vector<std::string>{"NOTICE:  x", "SELECT 1"}));
}

TEST(DbcPsqlOutput, FailedRunAndOddLayouts) {
  const auto m = psql_output_markers("QN0123456789abcdef0123456789abcdef");
  const std::string rs = m.record_separator + "\n";
  const auto failed = parse_psql_output(test::read_fixture("dbclient/psql_error.out"), m.field_separator, rs,
                                        m.null_marker);
  ASSERT_EQ(failed.sets.size(), 1u);
  EXPECT_TRUE(failed.messages.empty());
  // Only tags: no set, every line a message.
  auto tags = parse_psql_output("BEGIN\r\n\nINSERT 0 1\n", m.field_separator, rs, m.null_marker);
  EXPECT_TRUE(tags.sets.empty());
  EXPECT_EQ(tags.messages, (std::vector<std::string>{"BEGIN", "INSERT 0 1"}));
  // A set without its footer keeps its rows and drops the last piece.
  auto cut = parse_psql_output("a" + rs + "1" + rs + "2" + rs + "partial", m.field_separator, rs, m.null_marker);
  ASSERT_EQ(cut.sets.size(), 1u);
  EXPECT_EQ(cut.sets[0].rows.size(), 2u);
  EXPECT_TRUE(cut.messages.empty());
  // Rows that look like a footer, but not the one for the rows read so far, are rows; so is a row
  // of one empty field, and a row's fields keep their empty ones.
  const std::string fs = m.field_separator;
  // Traced: the header is a, b. "(2 rows)" comes when one row has been read, so it is a row. The
  // empty record and the one of two empty fields make four, so "(4 rows)" matches the count and
  // ends the set, leaving SELECT 4 as a message.
  auto odd = parse_psql_output("a" + fs + "b" + rs + "(1 row)" + fs + "(0 rows)" + rs + "(2 rows)" + rs + rs + fs + rs +
                                   "(4 rows)\nSELECT 4\n",
                               fs, rs, m.null_marker);
  ASSERT_EQ(odd.sets.size(), 1u);
  EXPECT_EQ(odd.sets[0].rows, (std::vector<Row>{{"(1 row)", "(0 rows)"}, {"(2 rows)"}, {""}, {"", ""}}));
  EXPECT_EQ(odd.messages, (std::vector<std::string>{"SELECT 4"}));
}

TEST(DbcPsqlOutput, AffectedRowsCountsOnlyRowTags) {
  using V = std::vector<std::string>;
  EXPECT_EQ(psql_affected_rows(V{"INSERT 0 3", "UPDATE 2"}), 5);
  EXPECT_EQ(psql_affected_rows(V{"SELECT 4", "CREATE TABLE"}), std::nullopt);
  // A statement that touched no row gives 0, which differs from no count at all.
  EXPECT_EQ(psql_affected_rows(V{"DELETE 0"}), 0);
  EXPECT_EQ(psql_affected_rows(V{"UPDATE x", "COPY +", "MERGE -"}), std::nullopt);
  // COPY 7 and UPDATE 2 add up to 9: the lower-case insert is not counted, and the second blank
  // after UPDATE does no harm.
  EXPECT_EQ(psql_affected_rows(V{"COPY 7", "insert 0 1", "UPDATE  2"}), 9);
}

}  // namespace
}  // namespace quarn::dbclient
