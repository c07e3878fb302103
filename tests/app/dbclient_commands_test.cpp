// The database client's commands that need no server, through the dispatcher over a temporary
// data folder: history, statement check, row statements, CSV plan and result text.
#include <gtest/gtest.h>

#include "core/store/atomic_file.hpp"
#include "tests/app/command_test.hpp"

namespace quarn {
namespace {

using nlohmann::json;

using DbcCommandsTest = test::CommandTest;

TEST_F(DbcCommandsTest, HistoryIsReadOnceAndClearedPerConnection) {
  ASSERT_TRUE(store::write_file_plain(dir.path() + "/db-client-history.json", R"({"a":["SELECT 1"],"b":["SELECT 2"]})"));
  EXPECT_EQ(call("dbc_history", {{"id", "a"}}).value(), json::array({"SELECT 1"}));
  EXPECT_EQ(call("dbc_history", {{"id", "none"}}).value(), json::array());
  EXPECT_EQ(call("dbc_history_clear", {{"id", "a"}}).value(), nullptr);
  EXPECT_EQ(call("dbc_history", {{"id", "a"}}).value(), json::array());
  EXPECT_EQ(store::read_file(dir.path() + "/db-client-history.json").value(), R"({"b":["SELECT 2"]})");
  EXPECT_FALSE(call("dbc_history", json::object()));
}

TEST_F(DbcCommandsTest, CheckRowSqlCsvPlanAndResultText) {
  auto check = call("dbc_check", {{"engine", "postgres"}, {"sql", "BEGIN; DELETE FROM t"}, {"keepSession", false}}).value();
  EXPECT_EQ(check["danger"], "DELETE without WHERE affects every row:\nDELETE FROM t");
  EXPECT_TRUE(check["uncommitted"].is_string());
  EXPECT_EQ(call("dbc_check", {{"engine", "postgres"}, {"sql", "SELECT 1"}, {"keepSession", true}}).value(),
            (json{{"danger", nullptr}, {"uncommitted", nullptr}}));
  EXPECT_FALSE(call("dbc_check", {{"engine", "oracle"}, {"sql", ""}, {"keepSession", true}}));

  const json table = {{"database", "d"}, {"name", "t"}};
  EXPECT_EQ(call("dbc_row_sql", {{"engine", "postgres"}, {"table", table},
                                 {"ops", json::array({{{"kind", "delete"}, {"key", json::array({json::array({"id", "int", "7"})})}}})}})
                .value(),
            json::array({"DELETE FROM \"public\".\"t\" WHERE \"id\" = E'7'"}));
  EXPECT_FALSE(call("dbc_row_sql", {{"engine", "postgres"}, {"table", table}, {"ops", json::array({{{"kind", "drop"}}})}}));

  const std::string csv = dir.path() + "/in.csv";
  ASSERT_TRUE(store::write_file_plain(csv, "id\n1\n"));
  const json structure = {{"columns", json::array({{{"name", "id"}, {"type", "integer"}, {"nullable", false}, {"key", "PRI"}, {"extra", ""}}})},
                          {"indexes", json::array()}, {"foreignKeys", json::array()}, {"ddl", ""}};
  auto plan = call("dbc_csv_plan", {{"engine", "sqlite"}, {"table", table}, {"structure", structure}, {"path", csv}}).value();
  EXPECT_EQ(plan["statements"], json::array({"INSERT INTO \"t\" (\"id\") VALUES (1)"}));
  EXPECT_EQ(plan["note"], "1 rows from in.csv into t. Columns: id. Empty unquoted fields are inserted as NULL.");
  EXPECT_EQ(call("dbc_csv_plan", {{"engine", "sqlite"}, {"table", table}, {"structure", structure}, {"path", csv + "x"}}).error(),
            "Could not read in.csvx.");

  EXPECT_EQ(call("dbc_result_text", {{"engine", "mysql"}, {"columns", {"a", "b"}}, {"rows", json::array({json::array({nullptr, ""})})}, {"sql", false}})
                .value(),
            "a,b\r\n,\"\"\r\n");
  EXPECT_EQ(call("dbc_result_text", {{"engine", "mysql"}, {"columns", {"a"}}, {"rows", json::array()}, {"sql", true}}).value(), "\n");
  EXPECT_FALSE(call("dbc_result_text", {{"engine", "mysql"}, {"columns", {"a"}}, {"rows", json::array({json::array({1})})}, {"sql", true}}));
}

}  // namespace
}  // namespace quarn
