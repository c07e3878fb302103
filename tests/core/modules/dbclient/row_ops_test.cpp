// Transaction tracking, the statement check, row edit statements and the CSV import plan.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/dbclient/live/transaction.hpp"
#include "core/modules/dbclient/row_ops.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using E = DbEngine;
using S = std::optional<std::string>;

// Splits the text by the engine's own rules, then tracks the statements one after another from the
// given starting state. The tracker is not handed the engine itself, only a flag that is false for
// MySQL alone.
bool open_after(std::string_view sql, E engine, bool start = false) {
  return track_transaction_state(split_sql_statements(sql, engine), start, engine != E::mysql);
}

TEST(DbcTransaction, Tracking) {
  // `start` is the state before the text runs and `open` the state expected after it. Rolling back
  // to a savepoint keeps the transaction open, with or without the word SAVEPOINT, while a bare
  // ROLLBACK ends it. MySQL commits implicitly on CREATE TABLE but not on CREATE TEMPORARY TABLE;
  // PostgreSQL keeps DDL inside the transaction. BEGIN NOT ATOMIC opens a compound block, not a
  // transaction, and switching autocommit off counts as open.
  struct Case {
    std::string_view sql;
    E engine;
    bool start, open;
  } cases[] = {
      {"BEGIN", E::postgres, false, true},
      {"begin work", E::postgres, false, true},
      {"BEGIN NOT ATOMIC SELECT 1; END", E::mysql, false, false},
      {"START TRANSACTION; INSERT INTO t VALUES (1)", E::mysql, false, true},
      {"BEGIN; COMMIT", E::sqlite, false, false},
      {"SET autocommit=0", E::mysql, false, true},
      {"SET AUTOCOMMIT = 1", E::mysql, true, false},
      {"SET AUTOCOMMIT = OFF", E::mysql, true, true},
      {"ROLLBACK TO SAVEPOINT a", E::postgres, true, true},
      {"ROLLBACK TO a", E::postgres, true, true},
      {"ROLLBACK", E::postgres, true, false},
      {"CREATE TABLE x (a int)", E::mysql, true, false},
      {"CREATE TEMPORARY TABLE x (a int)", E::mysql, true, true},
      {"CREATE TABLE x (a int)", E::postgres, true, true},
      {"END", E::postgres, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(open_after(c.sql, c.engine, c.start), c.open) << c.sql;
}

TEST(DbcCheck, DangerAndUncommitted) {
  // With true as the last argument, a BEGIN left open brings no warning; the next call passes
  // false and gets one.
  EXPECT_EQ(check_statements(E::postgres, "BEGIN", true).uncommitted, std::nullopt);
  EXPECT_EQ(check_statements(E::postgres, "BEGIN; INSERT INTO t VALUES (1)", false).uncommitted,
            std::string(uncommitted_warning));
  EXPECT_EQ(check_statements(E::postgres, "BEGIN; UPDATE t SET a = 1 WHERE b; COMMIT", false).uncommitted, std::nullopt);
  // Redis has no SQL transactions to leave open, so BEGIN is not reported, yet the danger check
  // still applies to the same text.
  auto redis = check_statements(E::redis, "BEGIN; DROP TABLE t", false);
  EXPECT_EQ(redis.uncommitted, std::nullopt);
  EXPECT_TRUE(redis.danger);
  // The two findings are independent: an UPDATE without WHERE sets one and the missing COMMIT the
  // other.
  auto both = check_statements(E::mysql, "START TRANSACTION; UPDATE t SET a = 1", false);
  EXPECT_TRUE(both.danger && both.uncommitted);
  auto none = check_statements(E::mysql, "-- nothing", false);
  EXPECT_FALSE(none.danger || none.uncommitted);
}

TEST(DbcRowSql, StatementsPerOpInOrder) {
  // Each cell is a name, a type and a value. The null in the key must become IS NULL, because a
  // comparison with = NULL matches no row.
  auto ops = json::read_document(R"([
    {"kind":"update","set":[["v","text","x'y"]],"key":[["id","int","1"],["k","",null]]},
    {"kind":"delete","key":[["id","int","2"]]},
    {"kind":"insert","values":[]}])");
  std::vector<RowOp> decoded;
  ASSERT_TRUE(json::decode(*ops, decoded));
  const Table t{"shop", std::nullopt, "t"};
  EXPECT_EQ(row_statements(E::mysql, t, decoded),
            (std::vector<std::string>{"UPDATE `shop`.`t` SET `v` = 'x''y' WHERE `id` = '1' AND `k` IS NULL LIMIT 1",
                                      "DELETE FROM `shop`.`t` WHERE `id` = '2' LIMIT 1",
                                      "INSERT INTO `shop`.`t` () VALUES ()"}));
  // The same operation for SQLite loses the `shop` qualifier and the LIMIT, and the int key is
  // written bare as 2 where MySQL gets '2'.
  EXPECT_EQ(row_statements(E::sqlite, t, decoded)[1], "DELETE FROM \"t\" WHERE \"id\" = 2");
  // Each text is well-formed JSON, so the refusal comes from decoding: an unknown kind, an update
  // without a key, a cell of two parts, a missing kind, and an object in place of the list.
  for (std::string_view bad : {R"([{"kind":"merge","key":[]}])", R"([{"kind":"update","set":[]}])",
                               R"([{"kind":"delete","key":[["id","int"]]}])", R"([{"key":[]}])", R"({})"})
    EXPECT_FALSE(json::decode(*json::read_document(bad), decoded)) << bad;
}

// The mixed-case names let the tests show that headers match regardless of case, and the varbinary
// type is what turns 0x00ff into X'00ff'.
Structure shop_structure() {
  Structure s;
  s.columns = {Column{"Id", "int", false, std::nullopt, "PRI", ""}, Column{"Name", "varchar(20)", true, std::nullopt, "", ""},
               Column{"data", "varbinary(4)", true, std::nullopt, "", ""}};
  return s;
}

TEST(DbcCsvPlan, MatchesHeadersAndPlansInserts) {
  const Table t{"shop", "sales", "items"};
  // The header starts with a byte order mark and has padded names. The second `name` is a
  // duplicate, so the first one's value `a` is used and `b` dropped. Row 2 is short and its absent
  // fields become NULL; in row 3 the quoted empty field stays an empty text, 0x without digits
  // gives '', and the surplus field is ignored.
  auto plan = plan_csv_text(E::mysql, t, shop_structure(), "\xEF\xBB\xBFid, NAME ,name,,data,extra\r\n1,a,b,c,0x00ff\r\n2\r\n3,\"\",x,y,0x,z,more\r\n",
                            "items.csv");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->statements,
            (std::vector<std::string>{"INSERT INTO `shop`.`items` (`Id`, `Name`, `data`) VALUES ('1', 'a', X'00ff')",
                                      "INSERT INTO `shop`.`items` (`Id`, `Name`, `data`) VALUES ('2', NULL, NULL)",
                                      "INSERT INTO `shop`.`items` (`Id`, `Name`, `data`) VALUES ('3', '', '')"}));
  // The duplicate `name` is not listed as ignored, since it does match a table column. Unnamed
  // headers are counted from 1.
  EXPECT_EQ(plan->note,
            "3 rows from items.csv into sales.items. Columns: Id, Name, data. Empty unquoted fields are inserted as NULL. "
            "Ignored CSV columns with no matching table column: (unnamed column 4), extra.");
  // Blank lines do not count as data rows, which the size test below also relies on for its
  // padding.
  EXPECT_EQ(plan_csv_text(E::mysql, t, shop_structure(), "id\n\n\n", "f").error(),
            "The file needs a header line and at least one data row.");
  EXPECT_EQ(plan_csv_text(E::mysql, t, shop_structure(), "x,,y\n1,2,3\n", "f").error(),
            "None of the CSV header names (x, , y) match a column of sales.items.");
  // A column with no declared type gets its literal by value: 42 stays a number, abc is quoted.
  auto lite = plan_csv_text(E::sqlite, Table{"main", std::nullopt, "n"}, Structure{{Column{"v", "", true, std::nullopt, "", ""}}},
                            "v\n42\nabc\n", "f");
  EXPECT_EQ(lite->statements, (std::vector<std::string>{"INSERT INTO \"n\" (\"v\") VALUES (42)",
                                                        "INSERT INTO \"n\" (\"v\") VALUES ('abc')"}));
}

TEST(DbcCsvPlan, FileSizeLimitAndUnreadableFiles) {
  test::TempDir dir;
  const std::string path = dir.path() + "/big.csv";
  std::string text = "Id\n1\n";
  // Pads with line feeds to exactly the limit, which is still accepted; the one byte added later
  // tips it over.
  text.resize(csv_size_limit, '\n');
  ASSERT_TRUE(store::write_file_plain(path, text));
  EXPECT_TRUE(plan_csv_import(E::mysql, Table{"d", std::nullopt, "t"}, shop_structure(), path));
  text += "\n";
  ASSERT_TRUE(store::write_file_plain(path, text));
  EXPECT_EQ(plan_csv_import(E::mysql, Table{"d", std::nullopt, "t"}, shop_structure(), path).error(),
            "The file is larger than 50 MB. Import it on the server with the database's own bulk loader instead.");
  EXPECT_EQ(plan_csv_import(E::mysql, Table{"d", std::nullopt, "t"}, shop_structure(), dir.path() + "/none.csv").error(),
            "Could not read none.csv.");
}

TEST(DbcApply, OneStatementAloneSeveralInOneTransaction) {
  EXPECT_EQ(apply_sql_text(DbEngine::postgres, {"DELETE FROM t WHERE a = 1"}), "DELETE FROM t WHERE a = 1;");
  EXPECT_EQ(apply_sql_text(DbEngine::mysql, {"A", "B"}), "START TRANSACTION;\nA;\nB;\nCOMMIT;");
  // Statements are joined as given, without trimming: "A;" gains a second semicolon and " B "
  // keeps its spaces.
  EXPECT_EQ(apply_sql_text(DbEngine::sqlite, {"A;", " B "}), "BEGIN;\nA;;\n B ;\nCOMMIT;");
  // A count of 1 means no transaction was wrapped around the statement, so the error stands alone.
  EXPECT_EQ(apply_failure_text(DbEngine::mysql, 1, "ERROR 1062"), "ERROR 1062");
  EXPECT_EQ(apply_failure_text(DbEngine::postgres, 2, "ERROR: x"), "ERROR: x\n\nThe transaction was not committed.");
  EXPECT_EQ(apply_failure_text(DbEngine::mysql, 3, "ERROR 1062"),
            "ERROR 1062\n\nThe transaction was not committed. (Tables on a non-transactional engine such as MyISAM keep "
            "the statements that already ran.)");
}

}  // namespace
}  // namespace quarn::dbclient
