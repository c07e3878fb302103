// What psql is given so that its rows stream: queries that begin otherwise than SELECT or VALUES
// become a SELECT of their rows when a cursor can hold them, a SELECT ... INTO runs with the cursor
// off, and everything else goes as written.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/psql_streaming.hpp"

namespace quarn::dbclient {
namespace {

std::string streamed(std::string_view sql) { return psql_streamed_statement(split_sql_statements(sql, DbEngine::postgres).at(0)); }

TEST(DbcPsqlStreaming, QueriesThatACursorHoldsBecomeASelect) {
  const struct {
    std::string sql;
    std::string sent;
  } cases[] = {
      {"WITH s AS (SELECT 1) SELECT * FROM s ORDER BY 1", "SELECT * FROM (\nWITH s AS (SELECT 1) SELECT * FROM s ORDER BY 1\n) AS qn_rows"},
      {"with recursive r(n) as (select 1) select n from r -- note", "SELECT * FROM (\nwith recursive r(n) as (select 1) select n from r -- note\n) AS qn_rows"},
      {"TABLE t", "SELECT * FROM (\nTABLE t\n) AS qn_rows"},
      {"(TABLE t)", "SELECT * FROM (\n(TABLE t)\n) AS qn_rows"},
      // psql streams these itself.
      {"SELECT 1", "SELECT 1"},
      {"(SELECT 1) UNION (SELECT 2)", "(SELECT 1) UNION (SELECT 2)"},
      {"VALUES (1), (2)", "VALUES (1), (2)"},
      // A cursor refuses these: they run as written.
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"},
      {"WITH s AS (SELECT 1) INSERT INTO t SELECT * FROM s", "WITH s AS (SELECT 1) INSERT INTO t SELECT * FROM s"},
      {"WITH s AS (SELECT 1) SELECT * INTO u FROM s", "WITH s AS (SELECT 1) SELECT * INTO u FROM s"},
      {"SELECT 1 AS x INTO TEMP t", "\\set FETCH_COUNT 0\nSELECT 1 AS x INTO TEMP t"},
      // Not queries: unchanged, run once.
      {"INSERT INTO t VALUES (1) RETURNING *", "INSERT INTO t VALUES (1) RETURNING *"},
      {"CREATE TABLE t AS WITH s AS (SELECT 1) SELECT * FROM s", "CREATE TABLE t AS WITH s AS (SELECT 1) SELECT * FROM s"},
      {"EXPLAIN WITH s AS (SELECT 1) SELECT * FROM s", "EXPLAIN WITH s AS (SELECT 1) SELECT * FROM s"},
      // Words in strings do not count.
      {"WITH s AS (SELECT 'insert into') SELECT * FROM s", "SELECT * FROM (\nWITH s AS (SELECT 'insert into') SELECT * FROM s\n) AS qn_rows"},
  };
  for (const auto& c : cases) EXPECT_EQ(streamed(c.sql), c.sent) << c.sql;
}

TEST(DbcPsqlStreaming, WholeTexts) {
  // Nothing to change: the text as written.
  EXPECT_EQ(psql_streamed_script("SELECT 1; -- c\nUPDATE t SET a = 1"), "SELECT 1; -- c\nUPDATE t SET a = 1\n");
  // A psql meta-command: as written, psql splits it.
  EXPECT_EQ(psql_streamed_script("\\set x 1\nTABLE t"), "\\set x 1\nTABLE t\n");
  // Each statement on its own, the cursor back on after one that ran without it.
  EXPECT_EQ(psql_streamed_script("TABLE t; SELECT 1 INTO u; SELECT 2"),
            "SELECT * FROM (\nTABLE t\n) AS qn_rows\n;\n\\set FETCH_COUNT 0\nSELECT 1 INTO u\n;\n\\set FETCH_COUNT 1000\n"
            "SELECT 2\n;\n");
}

}  // namespace
}  // namespace quarn::dbclient
