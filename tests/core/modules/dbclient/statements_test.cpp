// Splitting SQL by each engine's quoting and comment rules, and the checks made on the statements.
#include <gtest/gtest.h>

#include "core/modules/dbclient/statements.hpp"

namespace quarn::dbclient {
namespace {

using E = DbEngine;

// Keeps the text of the split and drops the normalized form, so that a whole split compares with
// one list. The order is that of the source.
std::vector<std::string> texts(std::string_view sql, E engine) {
  std::vector<std::string> out;
  for (const auto& s : split_sql_statements(sql, engine)) out.push_back(s.text);
  return out;
}
using V = std::vector<std::string>;

TEST(DbcSplit, StatementsCommentsAndEmptyPieces) {
  // Neither the semicolon nor the blanks around a statement belong to its text, and the last
  // semicolon opens no empty third statement.
  EXPECT_EQ(texts("SELECT 1; SELECT 2;", E::postgres), (V{"SELECT 1", "SELECT 2"}));
  // A piece of blanks and comments alone is no statement, so these three semicolons yield nothing.
  EXPECT_EQ(texts(" ; ;-- only\n/* c */;  ", E::mysql), V{});
  const auto s = split_sql_statements("select 'a;b' -- tail\n", E::sqlite);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text, "select 'a;b' -- tail");
  // The normalized form empties string literals, drops comments and raises case, while the text
  // above keeps all of these as typed.
  EXPECT_EQ(s[0].normalized, "SELECT ''");
  // The comment has to leave a space behind, or the two words around it would join into SELECT1.
  EXPECT_EQ(split_sql_statements("select/*x*/1", E::sqlite)[0].normalized, "SELECT 1");
  EXPECT_EQ(split_sql_statements("select 'straße'", E::sqlite)[0].normalized, "SELECT ''");
  // Raising case goes beyond ASCII: one letter may become two, so positions in the normalized form
  // do not map back to the text. In the line above the same word vanishes with its literal.
  EXPECT_EQ(split_sql_statements("select straße", E::sqlite)[0].normalized, "SELECT STRASSE");
}

TEST(DbcSplit, EngineRules) {
  // A backslash escapes inside MySQL strings only.
  EXPECT_EQ(texts("SELECT 'a\\'b'; SELECT 2", E::mysql), (V{"SELECT 'a\\'b'", "SELECT 2"}));
  EXPECT_EQ(texts("SELECT 'a\\'b'; SELECT 2", E::postgres).size(), 1u);
  EXPECT_EQ(texts("SELECT 'a\\'b'; SELECT 2", E::sqlite).size(), 1u);
  EXPECT_EQ(texts("SELECT 'it''s;'; SELECT 2", E::sqlite).size(), 2u);
  // PostgreSQL's E'' strings take backslash escapes; a word that ends in E before a string does not.
  EXPECT_EQ(texts("SELECT E'a\\';b'; SELECT 2", E::postgres), (V{"SELECT E'a\\';b'", "SELECT 2"}));
  EXPECT_EQ(texts("SELECT e'\\\\'; SELECT 2", E::postgres).size(), 2u);
  EXPECT_EQ(texts("SELECT 1 AS typE'a\\'; SELECT 2'", E::postgres).size(), 2u);
  // "#" is a comment for MySQL only.
  EXPECT_EQ(texts("# c;\nSELECT 1", E::mysql), V{"# c;\nSELECT 1"});
  EXPECT_EQ(texts("# c;\nSELECT 1", E::postgres), (V{"# c", "SELECT 1"}));
  // Dollar quoting for PostgreSQL only; $1 stays a parameter.
  const std::string body = "CREATE FUNCTION f() RETURNS int AS $fn$ BEGIN; RETURN 1; END $fn$ LANGUAGE plpgsql; SELECT $1";
  EXPECT_EQ(texts(body, E::postgres).size(), 2u);
  EXPECT_GT(texts(body, E::sqlite).size(), 2u);
  EXPECT_EQ(texts("SELECT $$a;b$$; SELECT $1;", E::postgres), (V{"SELECT $$a;b$$", "SELECT $1"}));
}

TEST(DbcStatements, SchemaChangesAndSplittable) {
  // A later statement counts as much as the first one.
  EXPECT_TRUE(sql_touches_schema("select 1; create table t(a int)", E::sqlite));
  EXPECT_TRUE(sql_touches_schema("RENAME TABLE a TO b", E::mysql));
  EXPECT_FALSE(sql_touches_schema("INSERT INTO t VALUES (1)", E::mysql));
  EXPECT_FALSE(sql_touches_schema("WITH x AS (SELECT 1) SELECT * FROM x", E::postgres));
  EXPECT_FALSE(sql_touches_schema("", E::postgres));
  // The semicolon inside BEGIN ... END belongs to the trigger, so running the pieces one by one
  // would send broken halves.
  EXPECT_FALSE(statements_splittable(split_sql_statements("CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END", E::sqlite)));
  // A dot command is for the sqlite3 shell and is not SQL.
  EXPECT_FALSE(statements_splittable(split_sql_statements(".tables", E::sqlite)));
  // The word inside a literal is data and must not block the split.
  EXPECT_TRUE(statements_splittable(split_sql_statements("SELECT 'TRIGGER'", E::sqlite)));
  EXPECT_TRUE(statements_splittable({}));
}

TEST(DbcStatements, SecretsStayOutOfTheHistory) {
  // The secret words are recognised in upper and lower case, with a space, a tab or a line feed
  // after them.
  for (std::string_view secret :
       {"CREATE USER u IDENTIFIED BY 'x'", "ALTER USER u PASSWORD 'x'", "config set REQUIREPASS x", "AUTH u p",
        "auth\tp", "AUTH\np", "ACL SETUSER u on >pw", "MIGRATE h 6379 k 0 100 AUTH2 u p"})
    EXPECT_FALSE(statement_without_secret(secret)) << secret;
  // These are near misses: author and oauth2token merely contain the letters, and the last one has
  // the whole word without being an AUTH command.
  for (std::string_view plain : {"SELECT author FROM books", "SELECT 1", "GET oauth2token", "SELECT auth"})
    EXPECT_TRUE(statement_without_secret(plain)) << plain;
}

TEST(DbcStatements, Words) {
  // Underscores, digits and letters beyond ASCII belong to a word, while blanks, commas and
  // hyphens end it. The views point into the text given, which must outlive them; a literal does.
  const std::vector<std::string_view> words = statement_words("ÉTÉ_1 x,y-z 42");
  EXPECT_EQ(words, (std::vector<std::string_view>{"ÉTÉ_1", "x", "y", "z", "42"}));
}

TEST(DbcStatements, Dangers) {
  auto warn = [](std::string_view sql) { return statement_dangers(split_sql_statements(sql, E::postgres)); };
  // The WHERE in the literal does not count as a condition, yet the warning quotes the statement
  // as typed.
  EXPECT_EQ(warn("update t set a = 'WHERE'"), "UPDATE without WHERE affects every row:\nupdate t set a = 'WHERE'");
  EXPECT_EQ(warn("delete from t where id = 1"), std::nullopt);
  // Warnings follow statement order with a blank line between them.
  EXPECT_EQ(warn("delete from t; truncate t"),
            "DELETE without WHERE affects every row:\ndelete from t\n\nTRUNCATE deletes every row:\ntruncate t");
  // The prefix has 11 characters, so this statement has 200 and is cut to its first 90 plus dots.
  const std::string long_drop = "DROP TABLE " + std::string(189, 'x');
  EXPECT_EQ(warn(long_drop), "DROP permanently removes an object:\n" + long_drop.substr(0, 90) + "...");
  // With 11 + 79 = 90 characters the statement is exactly at the limit and is shown whole, without
  // dots.
  const std::string exact = "DROP TABLE " + std::string(79, 'y');
  EXPECT_EQ(warn(exact), "DROP permanently removes an object:\n" + exact);
  EXPECT_EQ(warn("SELECT 1"), std::nullopt);
}

}  // namespace
}  // namespace quarn::dbclient
