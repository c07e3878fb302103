// An export read while the client's output streams, on output captured from MariaDB 10.11, psql 15
// and sqlite3 3.40 cut into chunks at every place: the file's text is the one the whole output
// gives, and only a row that alone passes the bound stops the reading.
#include "core/modules/dbclient/row_stream.hpp"

#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/page_query.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

PageQuery query() {
  PageQuery q;
  q.table = Table{"main", std::nullopt, "t"};
  return q;
}

struct Streamed {
  std::string text;
  bool whole = true;  // no row passed the bound
};

// The export's text from the output fed in the given pieces, as the export writes it.
Streamed stream(DbEngine engine, const std::string& marker, const std::vector<std::string_view>& pieces,
                bool as_sql, std::size_t bound = 1'000'000) {
  RowStreamReader reader(engine, marker, bound);
  const PageQuery q = query();
  RowExportWriter writer(engine, q, as_sql);
  Streamed out;
  ResultSet batch;
  for (auto piece : pieces) {
    if (!reader.feed(piece, batch)) {
      out.whole = false;
      return out;
    }
    out.text += writer.text(batch, reader.columns().has_value());
  }
  out.text += writer.end();
  return out;
}

struct Capture {
  std::string name;
  DbEngine engine;
  std::string marker;
  std::string output;
  std::string csv;  // the first set's CSV file
};

std::vector<Capture> captures() {
  const std::string sqlite = test::read_fixture("dbclient/sqlite_quote_rows.out");
  const std::string sqlite_marker = "QNfedcba9876543210fedcba9876543210";
  // The export runs one statement: its output is what follows the first statement's marker here.
  const std::string sqlite_select = sqlite.substr(sqlite.find(sqlite_marker) + sqlite_marker.size() + 1);
  return {
      {"mysql", DbEngine::mysql, "", test::read_fixture("dbclient/mysql_xml_rows.out"),
       "id,v,b,nl\r\n1,a<b &lt; c,0x78,\"line1\nline2\"\r\n2,,0x00FF,\"line1\nline2\"\r\n3,\"\",,\"line1\nline2\"\r\n"},
      // Messages ahead of the header, and a second set after the first one's footer.
      {"psql", DbEngine::postgres, "QN0123456789abcdef0123456789abcdef", test::read_fixture("dbclient/psql_rows.out"),
       "id,v,nl\r\n1,a,\"l1\nl2\"\r\n2,,\"l1\nl2\"\r\n3,\"\",\"l1\nl2\"\r\n"},
      {"sqlite", DbEngine::sqlite, sqlite_marker, sqlite_select,
       "id,v,b,r\r\n1,\"it's,a\nline\",X'00ff',1.5\r\n2,,,\r\n3,NULL,\"\",-2.0\r\n"},
  };
}

ResultSet whole_first_set(const Capture& c) {
  switch (c.engine) {
    case DbEngine::mysql: return parse_mysql_xml(c.output).front();
    case DbEngine::postgres: return read_psql_marked_output(c.output, c.marker).sets.front();
    default: return *parse_sqlite_quote_set(c.output.substr(0, c.output.find(c.marker)));
  }
}

TEST(DbcRowStream, AnyChunkingGivesTheTextOfTheWholeOutput) {
  for (const auto& c : captures()) {
    const std::string_view out = c.output;
    const auto whole = stream(c.engine, c.marker, {out}, false);
    ASSERT_TRUE(whole.whole) << c.name;
    EXPECT_EQ(whole.text, c.csv) << c.name;
    // The INSERT statements are those of the first set as the readers of a whole output see it.
    const auto sql = stream(c.engine, c.marker, {out}, true).text;
    const PageQuery q = query();
    RowExportWriter writer(c.engine, q, true);
    EXPECT_EQ(sql, writer.text(whole_first_set(c), true)) << c.name;
    // Two pieces, cut at every byte: a cut inside a marker, an entity, a quote or a line feed.
    for (std::size_t at = 0; at <= out.size(); ++at)
      for (bool as_sql : {false, true}) {
        const auto cut = stream(c.engine, c.marker, {out.substr(0, at), out.substr(at)}, as_sql);
        ASSERT_EQ(cut.text, as_sql ? sql : c.csv) << c.name << " cut at " << at;
      }
    // A byte at a time.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < out.size(); ++i) bytes.push_back(out.substr(i, 1));
    EXPECT_EQ(stream(c.engine, c.marker, bytes, false).text, c.csv) << c.name;
  }
}

TEST(DbcRowStream, TheBoundHoldsForARowNotForTheWholeOutput) {
  // 2000 rows of 100 letters: 200 KB of output under a bound of 1000 bytes.
  std::string sqlite = "'id','v'\n", mysql = "<?xml version=\"1.0\"?>\n\n<resultset statement=\"SELECT * FROM t\">\n";
  const std::string value(100, 'q');
  std::string csv = "id,v\r\n";
  for (int i = 1; i <= 2000; ++i) {
    sqlite += std::to_string(i) + ",'" + value + "'\n";
    mysql += "  <row>\n\t<field name=\"id\">" + std::to_string(i) + "</field>\n\t<field name=\"v\">" + value +
             "</field>\n  </row>\n";
    csv += std::to_string(i) + "," + value + "\r\n";
  }
  sqlite += "QNm\n'total_changes()'\n0\n";
  // The run's own count follows, as the export's input asks for it.
  mysql += "</resultset>\n<?xml version=\"1.0\"?>\n\n<resultset statement=\"SELECT ROW_COUNT() AS `__qn_affected`\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n  <row>\n\t<field name=\"__qn_affected\">-1</field>\n"
           "  </row>\n</resultset>\n";
  const std::string psql_id = "QN0123456789abcdef0123456789abcdef";
  const auto m = psql_output_markers(psql_id);
  const std::string rs = m.record_separator + "\n";
  std::string psql = "id" + m.field_separator + "v" + rs;
  for (int i = 1; i <= 2000; ++i) psql += std::to_string(i) + m.field_separator + value + rs;
  psql += "(2000 rows)\n";
  const std::vector<std::tuple<DbEngine, std::string, std::string>> runs = {
      {DbEngine::sqlite, "QNm", sqlite}, {DbEngine::mysql, "", mysql}, {DbEngine::postgres, psql_id, psql}};
  for (const auto& [engine, marker, output] : runs) {
    std::vector<std::string_view> chunks;
    for (const std::size_t size : {333, 4096, 32768}) {
      chunks.clear();
      for (std::size_t at = 0; at < output.size(); at += size)
        chunks.push_back(std::string_view(output).substr(at, size));
      const auto kept = stream(engine, marker, chunks, false, size < 1000 ? 1000 : 2 * size);
      EXPECT_TRUE(kept.whole) << marker;
      EXPECT_EQ(kept.text, csv) << marker << " in chunks of " << size;
    }
    // A row of 2000 letters does not fit.
    std::string big = output;
    big.replace(big.find(value), value.size(), std::string(2000, 'q'));
    chunks.clear();
    for (std::size_t at = 0; at < big.size(); at += 333) chunks.push_back(std::string_view(big).substr(at, 333));
    EXPECT_FALSE(stream(engine, marker, chunks, false, 1000).whole) << marker;
  }
  EXPECT_EQ(export_row_too_large_text(64),
            "A row of the result is larger than 64 MB, more than an export holds at once; the export was stopped "
            "and the file was not written.");
}

TEST(DbcRowStream, ASetWithoutRows) {
  // MySQL names no column without a row, sqlite3 prints no header: the file holds the empty
  // header line; psql prints its header.
  EXPECT_EQ(stream(DbEngine::mysql, "", {"<?xml version=\"1.0\"?>\n\n<resultset statement=\"s\" x=\"y\"></resultset>\n"},
                   false).text,
            "\r\n");
  EXPECT_EQ(stream(DbEngine::sqlite, "QNm", {"QNm\n'total_changes()'\n0\n"}, false).text, "\r\n");
  const auto m = psql_output_markers("QNx");
  EXPECT_EQ(stream(DbEngine::postgres, "QNx", {"a" + m.field_separator + "b" + m.record_separator + "\n(0 rows)\n"},
                   false).text,
            "a,b\r\n");
  EXPECT_EQ(stream(DbEngine::sqlite, "QNm", {"QNm\n"}, true).text, "");
}

}  // namespace
}  // namespace quarn::dbclient
