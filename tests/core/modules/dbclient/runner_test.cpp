// The input that a one-shot run sends and the reading of what the client answered, on output
// captured from MariaDB 10.11, psql 15 and sqlite3 3.40.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/runner.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;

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

}  // namespace
}  // namespace quarn::dbclient
