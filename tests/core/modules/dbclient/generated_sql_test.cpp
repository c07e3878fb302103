// The SQL text written for the user: literals, identifiers, cells, filters, keys and inserts.
#include <gtest/gtest.h>

#include "core/modules/dbclient/csv.hpp"
#include "core/modules/dbclient/generated_sql.hpp"

namespace quarn::dbclient {
namespace {

using E = DbEngine;
using S = std::optional<std::string>;

// Each row pairs an engine and raw text with the exact literal expected. A single quote is doubled
// for all four engines, while the backslash is doubled for MySQL and PostgreSQL and left alone for
// SQLite and Redis. PostgreSQL also gets the E prefix, without which a doubled backslash would
// stay two characters under standard string rules.
TEST(DbcGeneratedSql, LiteralsPerEngine) {
  struct Case {
    E engine;
    // The control byte row builds its input with an explicit length of 5, because a plain C string
    // would end at the leading NUL. A carriage return for SQLite is spliced in as char(13), and
    // the parentheses keep the concatenation one operand wherever the literal is placed.
    std::string in, out;
  } cases[] = {
      {E::mysql, "a'b\\c", "'a''b\\\\c'"},
      {E::mysql, std::string("\0\t\n\r\x1a", 5), "'\\0\\t\\n\\r\\Z'"},
      {E::postgres, "a'b\\c\n", "E'a''b\\\\c\n'"},
      {E::sqlite, "a'b\\c\n", "'a''b\\c\n'"},
      {E::sqlite, "a\rb\r", "('a'||char(13)||'b'||char(13)||'')"},
      {E::redis, "a'b\\c", "'a''b\\c'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_sql_literal(c.engine, c.in), c.out) << c.in;
  // An identifier is escaped by doubling its own quote character, so a`b becomes `a``b` and cannot
  // close the name early.
  EXPECT_EQ(quote_sql_identifier(E::mysql, "a`b"), "`a``b`");
  EXPECT_EQ(quote_sql_identifier(E::postgres, "a\"b"), "\"a\"\"b\"");
}

TEST(DbcGeneratedSql, TableNames) {
  // The fields are database, schema and name. MySQL qualifies with the database, PostgreSQL with
  // the schema or public when there is none, and SQLite with neither.
  Table t{"shop", std::nullopt, "orders"};
  EXPECT_EQ(qualified_table_name(E::mysql, t), "`shop`.`orders`");
  EXPECT_EQ(qualified_table_name(E::postgres, t), "\"public\".\"orders\"");
  EXPECT_EQ(qualified_table_name(E::sqlite, t), "\"orders\"");
  EXPECT_EQ(table_display_name(t), "orders");
  // The display name treats public like a missing schema, so the same table reads the same whether
  // or not the schema was filled in.
  t.schema = "public";
  EXPECT_EQ(table_display_name(t), "orders");
  t.schema = "sales";
  EXPECT_EQ(table_display_name(t), "sales.orders");
}

// The declared type decides how a cell is written. MySQL turns 0x text into X'' only for binary or
// bit types and only with an even number of hex digits: 0x00ff in a blob becomes X'00ff', but
// 0x0ff stays quoted text. SQLite writes numeric text bare unless the type is textual, so 007 in a
// TEXT column keeps its zeros.
TEST(DbcGeneratedSql, CellLiterals) {
  struct Case {
    E engine;
    S value;
    std::string type, out;
  } cases[] = {
      {E::mysql, std::nullopt, "int", "NULL"},
      {E::mysql, "0x00fF", "VARBINARY(4)", "X'00fF'"},
      {E::mysql, "0x00ff", "longblob", "X'00ff'"},
      {E::mysql, "0x00ff", "int", "'0x00ff'"},
      {E::mysql, "0x0ff", "blob", "'0x0ff'"},
      {E::mysql, "0x0g", "blob", "'0x0g'"},
      {E::mysql, "0x", "blob", "''"},
      {E::mysql, "0x41", "bit(8)", "X'41'"},
      {E::sqlite, "42", "INTEGER", "42"},
      {E::sqlite, "-1.5", "", "-1.5"},
      {E::sqlite, "1e3", "", "1e3"},
      {E::sqlite, "007", "TEXT", "'007'"},
      {E::sqlite, "007", "VARCHAR(3)", "'007'"},
      {E::sqlite, "1 ", "", "'1 '"},
      {E::sqlite, "", "INTEGER", "''"},
      {E::sqlite, "inf", "", "'inf'"},
      {E::sqlite, "X'00ff'", "", "X'00ff'"},
      {E::sqlite, "X'0ff'", "", "'X''0ff'''"},
      {E::postgres, "42", "integer", "E'42'"},
  };
  // The type goes into the failure message because the same value appears under several types with
  // different results.
  for (const auto& c : cases)
    EXPECT_EQ(sql_cell_literal(c.engine, c.value, c.type), c.out) << c.value.value_or("(null)") << " " << c.type;
}

TEST(DbcGeneratedSql, WhereOrderKeysAndInserts) {
  Structure st;
  // Only column n has a known type here, so the bare 5 and the quoted text below show both paths
  // through the cell literal.
  st.columns = {Column{"n", "INTEGER", true, std::nullopt, "", ""}};
  // Raw text made up of blanks counts as no condition, so no WHERE is written at all.
  EXPECT_EQ(where_clause(E::sqlite, {}, "   ", st), "");
  // The filter without a column is dropped, and the lower-case like is not taken as an operator
  // and comes out as =. The raw text is trimmed and put in parentheses so that an OR inside it
  // cannot loosen the filters joined before it.
  EXPECT_EQ(where_clause(E::sqlite, {{"n", ">", "5"}, {"", "=", "x"}, {"s", "like", "a'"}}, " n < 9 ", st),
            " WHERE \"n\" > 5 AND \"s\" = 'a''' AND (n < 9)");
  // LIKE on PostgreSQL needs a text operand, hence the cast on the column. IS NULL takes no
  // operand, so the filter's value is left out.
  EXPECT_EQ(where_clause(E::postgres, {{"s", "LIKE", "%a%"}, {"d", "IS NULL", "ignored"}}, "", std::nullopt),
            " WHERE \"s\"::text LIKE E'%a%' AND \"d\" IS NULL");
  EXPECT_EQ(order_by_clause(E::mysql, {{"a", true}, {"b`", false}}), " ORDER BY `a` ASC, `b``` DESC");
  EXPECT_EQ(order_by_clause(E::mysql, {}), "");
  // A null key part must become IS NULL, since a comparison with NULL by = matches no row.
  EXPECT_EQ(row_key_condition(E::mysql, {{"id", "int", "1"}, {"k", "", std::nullopt}}), "`id` = '1' AND `k` IS NULL");
  const Table t{"db", std::nullopt, "t"};
  // A row without values still has to give a valid statement, and the engines spell that
  // differently: empty lists for MySQL, DEFAULT VALUES for PostgreSQL.
  EXPECT_EQ(insert_statement(E::mysql, t, {}), "INSERT INTO `db`.`t` () VALUES ()");
  EXPECT_EQ(insert_statement(E::postgres, t, {}), "INSERT INTO \"public\".\"t\" DEFAULT VALUES");
  EXPECT_EQ(insert_statement(E::sqlite, t, {{"a", "INTEGER", "1"}, {"b", "TEXT", std::nullopt}}),
            "INSERT INTO \"t\" (\"a\", \"b\") VALUES (1, NULL)");
}

TEST(DbcCsv, WritesAndReadsNullApartFromEmpty) {
  // The row holds one cell for each quoting rule. A null is written as nothing and an empty string
  // as "", while a comma, a quote, a leading blank or a line break forces quotes. A tab or a
  // semicolon alone does not.
  const std::vector<Row> rows = {{std::nullopt, S(""), S("a,b"), S("q\"x"), S(" lead"), S("tab\t;semi"), S("l\r\nf")}};
  const std::string doc = csv_document({"n", "", "c"}, rows);
  EXPECT_EQ(doc, "n,\"\",c\r\n,\"\",\"a,b\",\"q\"\"x\",\" lead\",tab\t;semi,\"l\r\nf\"\r\n");
  // Reading back gives the header as row 0 and the data as row 1, and the null and the empty
  // string must still differ there.
  const auto back = parse_csv(doc);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1], rows[0]);
  EXPECT_EQ(csv_document({}, {}), "\r\n");
}

TEST(DbcCsv, ReadingEdgeForms) {
  using Rows = std::vector<Row>;
  // Byte order marks are stripped at the start of the input, even when repeated. Further in, as
  // the next check shows, the same bytes are data.
  EXPECT_EQ(parse_csv("\xEF\xBB\xBF\xEF\xBB\xBF" "a\n"), (Rows{{S("a")}}));
  EXPECT_EQ(parse_csv("a\xEF\xBB\xBF\n"), (Rows{{S("a\xEF\xBB\xBF")}}));
  // LF, CRLF and a lone CR all end a record, and the last record needs no line end.
  EXPECT_EQ(parse_csv("a\nb\r\nc\rd"), (Rows{{S("a")}, {S("b")}, {S("c")}, {S("d")}}));
  // Blank lines give no row, whereas a line with a single comma gives two null cells.
  EXPECT_EQ(parse_csv("a\n\n\r\nb\n"), (Rows{{S("a")}, {S("b")}}));
  EXPECT_EQ(parse_csv(",\n"), (Rows{{std::nullopt, std::nullopt}}));
  // A quote inside an unquoted field is plain text. After a closing quote the rest of the field is
  // appended as it stands, so "q"x"y reads as qx"y.
  EXPECT_EQ(parse_csv("a\"b,\"q\"x\"y\n"), (Rows{{S("a\"b"), S("qx\"y")}}));
  // An unclosed quote takes everything up to the end of the input, including commas and line
  // breaks.
  EXPECT_EQ(parse_csv("\"open,\nstill"), (Rows{{S("open,\nstill")}}));
  EXPECT_TRUE(parse_csv("").empty());
}

TEST(DbcCsv, ResultAsSql) {
  const std::vector<Row> rows = {{S("42"), S("abc"), std::nullopt}, {S("1")}};
  EXPECT_EQ(result_rows_to_text(E::sqlite, {"n", "s", "z"}, rows, true),
            "INSERT INTO \"query_result\" (\"n\", \"s\", \"z\") VALUES (42, 'abc', NULL);\n"
            "INSERT INTO \"query_result\" (\"n\", \"s\", \"z\") VALUES (1);\n");
  // The result carries no column types here, so SQLite writes 42 bare by its look while MySQL
  // keeps it quoted.
  EXPECT_EQ(result_rows_to_text(E::mysql, {"n"}, {{S("42")}}, true),
            "INSERT INTO `query_result` (`n`) VALUES ('42');\n");
  // Without rows the SQL form is a single line break and not an empty text.
  EXPECT_EQ(result_rows_to_text(E::mysql, {"n"}, {}, true), "\n");
  EXPECT_EQ(result_rows_to_text(E::mysql, {"n"}, {{std::nullopt}}, false), "n\r\n\r\n");
}

}  // namespace
}  // namespace quarn::dbclient
