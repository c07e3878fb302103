// The console sessions' reply readers, on replies captured from MariaDB 10.11, psql 15 and
// sqlite3 3.40 started as the sessions start them, and the pieces and frames a run sends.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/live/replies.hpp"
#include "core/modules/dbclient/live/session.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;
using I = std::optional<std::int64_t>;
// The captured replies hold this value inside their markers, so changing it means capturing every
// fixture again.
const std::string token = "QN0123456789abcdef0123456789abcdef";
// The token already begins with QN, so piece 4 gets QNQN0123456789abcdef0123456789abcdefM4. The
// number must be the one the fixture was captured with.
std::string marker(int n) { return "QN" + token + "M" + std::to_string(n); }
std::string reply(const std::string& name) { return test::read_fixture("dbclient/live_" + name + ".out"); }

TEST(DbcLiveReplies, Mysql) {
  auto start = parse_live_mysql_reply(reply("mysql_start"));
  ASSERT_EQ(start.sets.size(), 1u);
  EXPECT_EQ(start.sets[0].rows, (std::vector<Row>{{S("1")}}));
  EXPECT_EQ(start.affected, std::nullopt);  // ROW_COUNT() is -1 after a SELECT
  EXPECT_EQ(start.error, std::nullopt);

  auto insert = parse_live_mysql_reply(reply("mysql_insert"));
  // The run's own ROW_COUNT() set is taken off the reply and read as the affected count, so an
  // INSERT leaves no set behind.
  EXPECT_TRUE(insert.sets.empty());
  EXPECT_EQ(insert.affected, I(3));

  auto select = parse_live_mysql_reply(reply("mysql_select"));
  ASSERT_EQ(select.sets.size(), 1u);
  EXPECT_EQ(select.sets[0].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(select.sets[0].rows, (std::vector<Row>{{S("1"), S("x")}, {S("2"), std::nullopt}, {S("3"), S("<&>")}}));

  EXPECT_TRUE(parse_live_mysql_reply(reply("mysql_trailer_only")).sets.empty());

  auto error = parse_live_mysql_reply(reply("mysql_error"));
  EXPECT_EQ(error.error, "ERROR 1146 (42S02): Table 'mysql.nope' doesn't exist");
  EXPECT_EQ(error.affected, std::nullopt);
  // A line read as an error is not repeated among the messages.
  EXPECT_TRUE(error.messages.empty());
  EXPECT_EQ(parse_live_mysql_reply(reply("mysql_two_errors")).error,
            "ERROR 1146 (42S02): Table 'mysql.nope1' doesn't exist\nERROR 1146 (42S02): Table 'mysql.nope2' doesn't exist");
}

TEST(DbcLiveReplies, MysqlErrorLinesLoseOnlyTheFirstLineClause) {
  EXPECT_EQ(mysql_error_lines("ERROR 1064 (42000) at line 3: You have an error near 'x' at line 1\nERROR\nERRORS x\n"),
            (std::vector<std::string>{"ERROR 1064 (42000): You have an error near 'x' at line 1"}));
  // Without digits after "at line" there is no clause to remove, so the line stays whole.
  EXPECT_EQ(mysql_error_lines("ERROR 1 at line x: y"), (std::vector<std::string>{"ERROR 1 at line x: y"}));
}

TEST(DbcLiveReplies, Psql) {
  auto start = parse_live_psql_reply(reply("postgres_start"), marker(1), token);
  ASSERT_EQ(start.sets.size(), 1u);
  EXPECT_EQ(start.sets[0].columns, std::vector<std::string>{"?column?"});
  EXPECT_EQ(start.error, std::nullopt);

  auto insert = parse_live_psql_reply(reply("postgres_insert"), marker(3), token);
  EXPECT_EQ(insert.messages, std::vector<std::string>{"INSERT 0 3"});
  // The count comes from the command tag: the last number of INSERT 0 3. The tag itself also stays
  // as a message.
  EXPECT_EQ(insert.affected, I(3));

  auto select = parse_live_psql_reply(reply("postgres_select"), marker(4), token);
  ASSERT_EQ(select.sets.size(), 1u);
  EXPECT_EQ(select.sets[0].rows, (std::vector<Row>{{S("1"), S("x")}, {S("2"), std::nullopt}, {S("3"), S("a\nb")}}));

  EXPECT_EQ(parse_live_psql_reply(reply("postgres_error"), marker(5), token).error,
            "ERROR:  relation \"nope\" does not exist");
  // The last error message stays set after later statements succeed: only ERROR counts.
  auto update = parse_live_psql_reply(reply("postgres_update"), marker(6), token);
  EXPECT_EQ(update.error, std::nullopt);
  EXPECT_EQ(update.affected, I(2));
  EXPECT_EQ(parse_live_psql_reply(reply("postgres_notice"), marker(7), token).messages, std::vector<std::string>{"DO"});
  // The message may span lines: everything between the B line and the E line belongs to it.
  EXPECT_EQ(parse_live_psql_reply(reply("postgres_multiline_error"), marker(8), token).error, "ERROR:  first\nsecond");

  // A good command tag is not enough. Without the marker's lines the outcome is unknown, so the
  // reply reads as an error.
  EXPECT_EQ(parse_live_psql_reply("INSERT 0 1\n", marker(1), token).error, "Unexpected reply from psql.");
  // The B line says true but the message line is empty. A fixed text stands in, so that the
  // failure is not lost.
  EXPECT_EQ(parse_live_psql_reply("B" + marker(2) + " true\n\nE" + marker(2) + "\n", marker(2), token).error,
            "ERROR:  the statement failed");
}

TEST(DbcLiveReplies, Sqlite) {
  struct Case {
    std::string name;
    int piece;
    // The session's total_changes() before the piece. The affected count is the difference:
    // sqlite_update goes from 3 to 5, which gives 2. No difference gives no count, not 0.
    std::int64_t before;
    I affected;
    // The total to hand in as the next piece's starting point. It moves even when the piece fails:
    // 4 becomes 5 in sqlite_rows_then_error, with no affected count.
    std::int64_t after;
    std::string error;  // empty for none
  } cases[] = {
      {"sqlite_start", 1, 0, std::nullopt, 0, ""},
      {"sqlite_insert", 3, 0, 3, 3, ""},
      {"sqlite_update", 6, 3, 2, 5, ""},
      {"sqlite_unchanged", 8, 5, std::nullopt, 5, ""},
      {"sqlite_error", 5, 3, std::nullopt, 3, "Parse error near line 25: no such table: nope"},
      {"sqlite_syntax", 9, 5, std::nullopt, 5,
       "Parse error near line 45: near \"SELEC\": syntax error\n  SELEC 1 ;\n  ^--- error here"},
      // sqlite3 wrote the error before its buffered rows: everything from the error line on is
      // the error. The total a failed piece reports still becomes the session's.
      {"sqlite_rows_then_error", 10, 4, std::nullopt, 5, "Parse error near line 50: no such table: nope\n'a'\n2\n3\n3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_live_sqlite_reply(reply(c.name), marker(c.piece), c.before);
    EXPECT_EQ(parsed.reply.affected, c.affected);
    EXPECT_EQ(parsed.total, c.after);
    EXPECT_EQ(parsed.reply.error.value_or(""), c.error);
  }
  auto select = parse_live_sqlite_reply(reply("sqlite_select"), marker(4), 3).reply;
  ASSERT_EQ(select.sets.size(), 1u);
  EXPECT_EQ(select.sets[0].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(select.sets[0].rows, (std::vector<Row>{{S("1"), S("x")}, {S("2"), std::nullopt}, {S("3"), S("a\nb")}}));
  auto null = parse_live_sqlite_reply(reply("sqlite_null"), marker(7), 5).reply;
  ASSERT_EQ(null.sets.size(), 1u);
  // The header is the text NULL, while the cell below it is a real null; the two must not be
  // confused.
  EXPECT_EQ(null.sets[0].columns, std::vector<std::string>{"NULL"});
  EXPECT_EQ(null.sets[0].rows, (std::vector<Row>{{std::nullopt}}));

  // No marker in the reply: the old total of 7 is kept, so the next piece still counts from a
  // known figure.
  auto lost = parse_live_sqlite_reply("1\n", marker(2), 7);
  EXPECT_EQ(lost.reply.error, "Unexpected reply from sqlite3.");
  EXPECT_EQ(lost.total, 7);
  // The marker is there but no number follows it, so the total stays and no count is given.
  auto garbled = parse_live_sqlite_reply("'" + marker(2) + " many'\n", marker(2), 7);
  EXPECT_EQ(garbled.total, 7);
  EXPECT_EQ(garbled.reply.affected, std::nullopt);
}

TEST(DbcLiveSession, PiecesPerStatementOrWhole) {
  struct Case {
    DbEngine engine;
    std::string sql;
    // Text that cannot be cut safely at semicolons, such as a DELIMITER script or an sqlite
    // trigger body, stays one piece. A postgres trigger only calls a function, so it splits as
    // usual.
    std::vector<std::string> pieces;
  } cases[] = {
      {DbEngine::mysql, "SELECT 1; SELECT ';' -- c\n;", {"SELECT 1", "SELECT ';' -- c"}},
      {DbEngine::mysql, "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//", {"DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//"}},
      {DbEngine::sqlite, "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END; SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END; SELECT 2"}},
      {DbEngine::postgres, "CREATE TRIGGER t AFTER INSERT ON a FOR EACH ROW EXECUTE FUNCTION f(); SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON a FOR EACH ROW EXECUTE FUNCTION f()", "SELECT 2"}},
      {DbEngine::postgres, "-- only a comment\n; /* and this */", {}},
      // psql streams a query only when it begins with SELECT or VALUES.
      {DbEngine::postgres, "WITH s AS (SELECT 1) SELECT * FROM s; TABLE t",
       {"SELECT * FROM (\nWITH s AS (SELECT 1) SELECT * FROM s\n) AS qn_rows", "SELECT * FROM (\nTABLE t\n) AS qn_rows"}},
      {DbEngine::mysql, "TABLE t", {"TABLE t"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    std::size_t statements = 0;
    for (const auto& piece : session_pieces(c.sql, c.engine)) {
      texts.push_back(piece.text);
      statements += piece.statements.size();
    }
    EXPECT_EQ(texts, c.pieces) << c.sql;
    // However the text is cut, the pieces together carry each statement the splitter finds, none
    // lost or doubled.
    EXPECT_EQ(statements, split_sql_statements(c.sql, c.engine).size()) << c.sql;
  }
}

TEST(DbcLiveSession, FramesEndWithTheMarkersCompletion) {
  auto my = piece_frame(DbEngine::mysql, "QNQNabM7", "SET x;\n", "SELECT 1 -- c");
  // The semicolon stands on its own line because the trailing "-- c" would otherwise swallow it.
  // ROW_COUNT() has to come directly after the statement it reports on.
  EXPECT_EQ(my.written, "SET x;\nSELECT 1 -- c\n;\nSELECT ROW_COUNT() AS `__qn_affected`, 'QNQNabM7' AS `__qn_mark`;\n");
  // The XML repeats the query text in the statement attribute, where the marker stands between
  // quotes. The angle bracket and closing tag match only the cell's value.
  EXPECT_EQ(my.completion, ">QNQNabM7</field>");
  EXPECT_EQ(my.completion_tail, "</resultset>\n");
  auto pg = piece_frame(DbEngine::postgres, "QNQNabM7", "", "SELECT 1");
  // FETCH_COUNT is set again after each piece, because a SELECT ... INTO piece switches it to 0.
  EXPECT_EQ(pg.written,
            "SELECT 1\n;\n\\set FETCH_COUNT 1000\n\\echo BQNQNabM7 :ERROR\n\\echo :LAST_ERROR_MESSAGE\n\\echo "
            "EQNQNabM7\n");
  // The line feed ends the number, so M7 does not match the start of M70.
  EXPECT_EQ(pg.completion, "EQNQNabM7\n");
  EXPECT_EQ(pg.completion_tail, "");
  auto lite = piece_frame(DbEngine::sqlite, "QNQNabM7", "", "SELECT 1");
  // Headers are off around the count so that it prints as a single row, and back on for the next
  // piece's column names.
  EXPECT_EQ(lite.written, "SELECT 1\n;\n.headers off\nSELECT 'QNQNabM7 '||total_changes();\n.headers on\n");
  // The total is not known beforehand, so the completion stops at the space before it. That space
  // also tells M7 from M70.
  EXPECT_EQ(lite.completion, "'QNQNabM7 ");
  // Each captured reply ends with its frame's completion.
  const std::string m4 = marker(4);
  // The row's closing tag comes between the completion and its tail, so the two are matched
  // separately.
  EXPECT_TRUE(reply("mysql_select").ends_with(piece_frame(DbEngine::mysql, m4, "", "").completion + "\n  </row>\n" +
                                              piece_frame(DbEngine::mysql, m4, "", "").completion_tail));
  EXPECT_TRUE(reply("postgres_select").ends_with(piece_frame(DbEngine::postgres, m4, "", "").completion));
}

// A reply cut at the session's bound before its completion came: the rows before the cut, never
// one the cut shortened, the cut said, and the reply marked so that the run ends the session.
TEST(DbcLiveReplies, ACutReplyKeepsTheWholeRowsBeforeTheCut) {
  const std::vector<Row> rows = {{S("1"), S("x")}, {S("2"), std::nullopt}, {S("3"), S("a\nb")}};
  const std::vector<Row> mysql_rows = {{S("1"), S("x")}, {S("2"), std::nullopt}, {S("3"), S("<&>")}};
  // Each cut falls before the text the run's completion begins with (the trailer).
  struct Case {
    DbEngine engine;
    std::string name;
    const std::vector<Row>* whole;
    // For MySQL the text runs on to SELECT ROW, since the piece's own result starts with the same
    // XML header.
    std::string trailer;
  } cases[] = {{DbEngine::mysql, "mysql_select", &mysql_rows, "<?xml version=\"1.0\"?>\n\n<resultset statement=\"SELECT ROW"},
               {DbEngine::postgres, "postgres_select", &rows, "(3 rows)"},
               {DbEngine::sqlite, "sqlite_select", &rows, "'QNQN"}};
  for (const auto& c : cases) {
    const std::string text = reply(c.name);
    const size_t trailer = text.find(c.trailer);
    ASSERT_NE(trailer, std::string::npos) << c.name;
    // The cuts run from an empty reply to one that holds the complete result and lacks only the
    // trailer.
    for (size_t at = 0; at <= trailer; ++at) {
      SCOPED_TRACE(c.name + " cut at " + std::to_string(at));
      // The reader gets the token and not a piece's marker, as the marker's lines never arrived.
      auto cut = parse_cut_live_reply(c.engine, text.substr(0, at), token, ssh::OutputBound{64, true});
      EXPECT_TRUE(cut.cut);
      EXPECT_EQ(cut.error, std::nullopt);
      ASSERT_GE(cut.messages.size(), 2u);
      // The two notices are counted from the end, since messages of the statement itself may
      // precede them.
      EXPECT_EQ(cut.messages[cut.messages.size() - 2], result_cut_text(ssh::OutputBound{64, true}));
      EXPECT_EQ(cut.messages.back(), "The session ended. The server rolled back any open transaction.");
      ASSERT_LE(cut.sets.size(), 1u);
      // A cut early in the reply leaves no set at all, which is allowed.
      if (cut.sets.empty()) continue;
      const auto& got = cut.sets[0].rows;
      ASSERT_LE(got.size(), c.whole->size());
      for (size_t r = 0; r < got.size(); ++r) {
        Row row;
        for (auto cell : got[r]) row.push_back(owned(cell));
        // The rows kept must be the first ones of the full result, each complete: a last cell cut
        // to "a" instead of "a\nb" would fail here.
        EXPECT_EQ(row, (*c.whole)[r]) << "row " << r;
      }
    }
  }
}

}  // namespace
}  // namespace quarn::dbclient
