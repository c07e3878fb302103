// The input that a one-shot run sends and the reading of what the client answered, on output
// captured from MariaDB 10.11, psql 15 and sqlite3 3.40.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;

Row owned_row(RowView view) {
  Row row;
  for (auto cell : view) row.push_back(owned(cell));
  return row;
}

ssh::ExecOutput out(const std::string& name, int code) {
  return {test::read_fixture("dbclient/" + name + ".out"), test::read_fixture("dbclient/" + name + ".err"), code};
}

TEST(DbcRunner, MysqlInputEndsATrailingCommentAndSetsTheLimitOnlyWhenAsked) {
  EXPECT_EQ(mysql_run_input("SELECT 1 -- c", 1001),
            "SET SESSION sql_select_limit=1001;\nSELECT 1 -- c\n;\nSELECT ROW_COUNT() AS `__qn_affected`;\n");
  EXPECT_EQ(mysql_run_input("UPDATE t SET a=1", std::nullopt),
            "UPDATE t SET a=1\n;\nSELECT ROW_COUNT() AS `__qn_affected`;\n");
}

TEST(DbcRunner, MysqlRunsReadIntoResults) {
  auto rows = read_mysql_run(out("mysql_xml_rows", 0));
  EXPECT_EQ(rows.sets.size(), 2u);  // the affected-count set is taken off
  EXPECT_EQ(rows.affected, 1);
  EXPECT_EQ(rows.error, std::nullopt);
  EXPECT_TRUE(rows.messages.empty());
  auto failed = read_mysql_run(out("mysql_xml_error", 1));
  ASSERT_EQ(failed.sets.size(), 1u);
  EXPECT_EQ(failed.affected, std::nullopt);
  EXPECT_EQ(failed.error, "ERROR 1146 (42S02) at line 2: Table 'qn.no_such_table' doesn't exist");
  // A SELECT last: ROW_COUNT() is -1, so nothing is affected.
  auto select = read_mysql_run({"<resultset statement=\"x\"><row><field name=\"__qn_affected\">-1</field></row></resultset>",
                                "Warning line\n", 0});
  EXPECT_EQ(select.affected, std::nullopt);
  EXPECT_EQ(select.messages, std::vector<std::string>{"Warning line"});
  EXPECT_EQ(read_mysql_run({"", "", 7}).error, "Command failed (exit 7)");
}

TEST(DbcRunner, PsqlRunsKeepNoticesAsMessages) {
  auto ok = read_psql_run(out("psql_rows", 0), "QN0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ok.sets.size(), 3u);
  EXPECT_EQ(ok.affected, 5);
  EXPECT_EQ(ok.messages.back(), "NOTICE:  hello notice");
  EXPECT_EQ(ok.error, std::nullopt);
  auto failed = read_psql_run(out("psql_error", 3), "QN0123456789abcdef0123456789abcdef");
  EXPECT_EQ(failed.sets.size(), 1u);
  EXPECT_EQ(failed.error, "ERROR:  relation \"nope\" does not exist\nLINE 1: SELECT * FROM nope;\n                      ^");
}

TEST(DbcRunner, SqliteRunsCutAtTheMarker) {
  const std::string marker = "QNfedcba9876543210fedcba9876543210";
  EXPECT_EQ(sqlite_run_input({"SELECT 1", "SELECT 2"}, marker),
            ".headers on\n.mode quote\n.timeout 5000\nSELECT 1\n;\n.print " + marker + "\nSELECT 2\n;\n.print " + marker +
                "\nSELECT total_changes();\n");
  auto ran = read_sqlite_run(out("sqlite_quote_rows", 0), 3, marker);
  ASSERT_EQ(ran.sets.size(), 3u);
  EXPECT_EQ(ran.sets[0], std::nullopt);
  ASSERT_TRUE(ran.sets[1]);
  EXPECT_EQ(ran.sets[1]->columns, (std::vector<std::string>{"id", "v", "b", "r"}));
  EXPECT_EQ(ran.sets[1]->rows.size(), 3u);
  EXPECT_EQ(ran.sets[2], std::nullopt);
  EXPECT_EQ(ran.affected, 3);
  auto failed = read_sqlite_run(out("sqlite_quote_error", 1), 2, marker);
  ASSERT_EQ(failed.sets.size(), 2u);
  EXPECT_EQ(failed.sets[0]->rows, (std::vector<Row>{{S("1")}}));
  EXPECT_EQ(failed.sets[1], std::nullopt);
  EXPECT_EQ(failed.error, "Parse error near line 7: no such table: nope");
  EXPECT_EQ(failed.affected, std::nullopt);
}

// Whether each set's rows are the first rows of the same set of the whole output: never a row that
// the cut shortened, and no set that the whole output lacks.
void expect_rows_prefix(const std::vector<ResultSet>& cut, const std::vector<ResultSet>& whole, size_t at) {
  ASSERT_LE(cut.size(), whole.size()) << "cut at " << at;
  for (size_t s = 0; s < cut.size(); ++s) {
    ASSERT_LE(cut[s].rows.size(), whole[s].rows.size()) << "cut at " << at;
    for (size_t r = 0; r < cut[s].rows.size(); ++r)
      ASSERT_EQ(owned_row(cut[s].rows[r]), owned_row(whole[s].rows[r])) << "cut at " << at << ", set " << s;
  }
}

// psql's output read as it arrives stops at the bound: the chunk that passes it is refused (which
// ends the run), after the part that fits when the bound keeps it, so that the rows read are the
// whole ones before the bound; without keeping, nothing of that chunk is read.
TEST(DbcRunner, PsqlSinkStopsAtTheBound) {
  const std::string run_id = "QN0123456789abcdef0123456789abcdef";
  const auto m = psql_output_markers(run_id);
  const std::string rs = m.record_separator + "\n";
  const ssh::OutputBound bound{1, false};
  const std::string row(99, 'x');
  std::string output = "v" + rs;
  while (output.size() < bound.bytes() + 1000) output += row + rs;
  struct Case {
    bool keep;
    std::size_t read_bytes;  // of the output, once refused
  };
  for (const auto& c : {Case{true, bound.bytes()}, Case{false, bound.bytes() - bound.bytes() % 4096}}) {
    auto reader = psql_marked_reader(run_id);
    bool over = false;
    auto sink = psql_bounded_sink(reader, {bound.megabytes, c.keep}, over);
    std::size_t at = 0;
    bool refused = false;
    for (; at < output.size() && !refused; at += 4096) refused = !sink(std::string_view(output).substr(at, 4096));
    EXPECT_TRUE(refused) << c.keep;
    EXPECT_TRUE(over) << c.keep;
    EXPECT_EQ(reader.fed(), c.read_bytes) << c.keep;
    const auto read = psql_query_result(std::move(reader).finish());
    ASSERT_EQ(read.sets.size(), 1u);
    EXPECT_EQ(read.sets[0].rows.size(), (c.read_bytes - 1 - rs.size()) / (row.size() + rs.size())) << c.keep;
  }
  // Below the bound every byte is read, and the sink takes more.
  auto reader = psql_marked_reader(run_id);
  bool over = false;
  auto sink = psql_bounded_sink(reader, bound, over);
  EXPECT_TRUE(sink(std::string_view(output).substr(0, bound.bytes())));
  EXPECT_FALSE(over);
  EXPECT_EQ(reader.fed(), bound.bytes());
}

// A run whose output was cut at its bound (ExecOutput::cut) reads as a success with the rows read up
// to the last whole one, wherever the cut falls: in a value, a tag, a separator or a marker.
TEST(DbcRunner, ACutOutputGivesTheWholeRowsBeforeTheCut) {
  auto cut_at = [](const ssh::ExecOutput& whole, size_t at) {
    return ssh::ExecOutput{whole.stdout_text.substr(0, at), "", -1, true, true};
  };
  const auto mysql = out("mysql_xml_rows", 0);
  const auto mysql_whole = read_mysql_run(mysql).sets;
  const auto psql = out("psql_rows", 0);
  const std::string run_id = "QN0123456789abcdef0123456789abcdef";
  const auto psql_whole = read_psql_run(psql, run_id).sets;
  const std::string marker = "QNfedcba9876543210fedcba9876543210";
  const auto sqlite = out("sqlite_quote_rows", 0);
  std::vector<ResultSet> sqlite_whole;
  for (auto& set : read_sqlite_run(sqlite, 3, marker).sets) sqlite_whole.push_back(set.value_or(ResultSet{}));
  for (size_t at = 0; at < mysql.stdout_text.size(); ++at) {
    auto run = read_mysql_run(cut_at(mysql, at));
    EXPECT_EQ(run.error, std::nullopt);
    expect_rows_prefix(run.sets, mysql_whole, at);
  }
  for (size_t at = 0; at < psql.stdout_text.size(); ++at) {
    auto run = read_psql_run(cut_at(psql, at), run_id);
    EXPECT_EQ(run.error, std::nullopt);
    expect_rows_prefix(run.sets, psql_whole, at);
  }
  for (size_t at = 0; at < sqlite.stdout_text.size(); ++at) {
    auto run = read_sqlite_run(cut_at(sqlite, at), 3, marker);
    EXPECT_EQ(run.error, std::nullopt);
    EXPECT_TRUE(run.cut);
    std::vector<ResultSet> sets;
    for (auto& set : run.sets) sets.push_back(set.value_or(ResultSet{}));
    expect_rows_prefix(sets, sqlite_whole, at);
  }
  // The cut is said in the console's words, with the bound.
  EXPECT_EQ(result_cut_text(kConsoleOutputBound),
            "The result was cut at 64 MB: only the rows read up to there are shown, and the query was stopped.");
}

}  // namespace
}  // namespace quarn::dbclient
