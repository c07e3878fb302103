// The table browser's page request: reading it, its order, the SQL of a page, its count and an
// export, the count's reading and the export files.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/dbclient/page_query.hpp"

namespace quarn::dbclient {
namespace {

// The result is dereferenced unchecked, so callers must pass text that parses as JSON. The
// refusals tested below are those of decode.
json::Document doc(std::string_view text) { return *json::read_document(text); }

// A failed decode is reported with its text and reason, but the query is still returned, so the
// calling test goes on with whatever was filled in.
PageQuery query(std::string_view text) {
  PageQuery q;
  auto done = decode(doc(text), q);
  EXPECT_TRUE(done) << text << (done ? "" : done.error());
  return q;
}

// The row key names both columns, which gives the default order by a and then b. The types matter
// too: a is an int and b a text, so the same filter value is written differently for each.
constexpr std::string_view structure_ab =
    R"({"columns":[{"name":"a","type":"int","nullable":false,"key":"PRI","extra":""},{"name":"b","type":"text","nullable":true,"key":"","extra":""}],"indexes":[],"foreignKeys":[],"ddl":"","rowKey":["a","b"]})";

TEST(DbcPageQuery, ReadsDefaultsAndRefusesWrongForms) {
  const auto q = query(R"({"table":{"database":"d","name":"t"}})");
  EXPECT_FALSE(q.structure);
  EXPECT_TRUE(q.filters.empty());
  EXPECT_EQ(q.raw, "");
  EXPECT_TRUE(q.order.empty());
  EXPECT_EQ(q.page, 0u);
  // A filter may leave out its value, which then reads as empty, and an unknown key is ignored.
  const auto f = query(R"({"table":{"database":"d","name":"t"},"filters":[{"column":"a","op":"="}],"unknown":1})");
  ASSERT_EQ(f.filters.size(), 1u);
  EXPECT_EQ(f.filters[0].value, "");
  // An absent field may take a default, but one present in the wrong form is refused, so a null
  // value or a null raw text fails. An order entry must be exactly a name and a boolean, the page
  // a whole number from zero up, and a repeated key is an error.
  for (std::string_view bad : {
           R"({"filters":[]})",
           R"({"table":{"database":"d"}})",
           R"({"table":{"database":"d","name":"t"},"page":-1})",
           R"({"table":{"database":"d","name":"t"},"page":1.5})",
           R"({"table":{"database":"d","name":"t"},"filters":[{"column":"a","op":"=","value":null}]})",
           R"({"table":{"database":"d","name":"t"},"filters":[{"op":"="}]})",
           R"({"table":{"database":"d","name":"t"},"order":[["a"]]})",
           R"({"table":{"database":"d","name":"t"},"order":[["a","asc"]]})",
           R"({"table":{"database":"d","name":"t"},"order":[["a",true,1]]})",
           R"({"table":{"database":"d","name":"t"},"raw":null})",
           R"({"table":{"database":"d","name":"t"},"page":1,"page":2})",
       }) {
    PageQuery out;
    EXPECT_FALSE(decode(doc(bad), out)) << bad;
  }
}

TEST(DbcPageQuery, SortsByTheOrderElseTheRowKey) {
  // Without a chosen order the row key is used, ascending and in its own column order, so that
  // consecutive pages follow one sequence.
  auto q = query(std::string(R"({"table":{"database":"d","name":"t"},"structure":)") + std::string(structure_ab) + "}");
  auto order = effective_sort_order(q);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].column, "a");
  EXPECT_TRUE(order[1].ascending);
  // A chosen order replaces the row key and is not combined with it: one column comes back, not
  // three.
  q.order = {{"b", false}};
  order = effective_sort_order(q);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_FALSE(order[0].ascending);
  q.order.clear();
  // With neither an order nor a key the list is empty, and the page text then has no ORDER BY.
  q.structure->row_key.reset();
  EXPECT_TRUE(effective_sort_order(q).empty());
}

TEST(DbcPageQuery, PageAndCountText) {
  struct Case {
    DbEngine engine;
    std::string query;
    std::string page;
    std::string count;
  };
  const std::string s(structure_ab);
  // A page holds 100 rows, so page 3 starts at offset 300. The largest 64-bit page is multiplied
  // without wrapping and gives 1844674407370955161500. The filter without a column drops out, the
  // raw text goes into parentheses, and <= is not taken as an operator and is written as =.
  const Case cases[] = {
      {DbEngine::mysql, R"({"table":{"database":"shop","name":"t"}})", "SELECT * FROM `shop`.`t` LIMIT 100 OFFSET 0",
       "SELECT COUNT(*) FROM `shop`.`t`"},
      {DbEngine::postgres, R"({"table":{"database":"d","name":"t"},"page":3})",
       R"(SELECT * FROM "public"."t" LIMIT 100 OFFSET 300)", R"(SELECT COUNT(*) FROM "public"."t")"},
      {DbEngine::sqlite, R"({"table":{"database":"main","name":"t"},"structure":)" + s + "}",
       R"(SELECT * FROM "t" ORDER BY "a" ASC, "b" ASC LIMIT 100 OFFSET 0)", R"(SELECT COUNT(*) FROM "t")"},
      {DbEngine::postgres,
       R"({"table":{"database":"d","schema":"app","name":"t"},"filters":[{"column":"id","op":"LIKE","value":"4%"},{"column":"","op":"=","value":"x"},{"column":"b","op":"IS NULL","value":"ignored"}],"raw":"  a > 1 OR b < 2 ","order":[["b",false]],"page":1})",
       R"(SELECT * FROM "app"."t" WHERE "id"::text LIKE E'4%' AND "b" IS NULL AND (a > 1 OR b < 2) ORDER BY "b" DESC LIMIT 100 OFFSET 100)",
       R"(SELECT COUNT(*) FROM "app"."t" WHERE "id"::text LIKE E'4%' AND "b" IS NULL AND (a > 1 OR b < 2))"},
      {DbEngine::mysql, R"({"table":{"database":"d","name":"t"},"filters":[{"column":"id","op":"LIKE","value":"4%"},{"column":"n","op":"<=","value":"5"}],"raw":"   "})",
       "SELECT * FROM `d`.`t` WHERE `id` LIKE '4%' AND `n` = '5' LIMIT 100 OFFSET 0",
       "SELECT COUNT(*) FROM `d`.`t` WHERE `id` LIKE '4%' AND `n` = '5'"},
      {DbEngine::sqlite,
       R"({"table":{"database":"main","name":"t"},"structure":)" + s + R"(,"filters":[{"column":"a","op":">","value":"7"},{"column":"b","op":"=","value":"7"}]})",
       R"(SELECT * FROM "t" WHERE "a" > 7 AND "b" = '7' ORDER BY "a" ASC, "b" ASC LIMIT 100 OFFSET 0)",
       R"(SELECT COUNT(*) FROM "t" WHERE "a" > 7 AND "b" = '7')"},
      {DbEngine::mysql, R"({"table":{"database":"d","name":"t"},"page":18446744073709551615})",
       "SELECT * FROM `d`.`t` LIMIT 100 OFFSET 1844674407370955161500", "SELECT COUNT(*) FROM `d`.`t`"},
  };
  for (const auto& c : cases) {
    const auto sql = page_sql(c.engine, query(c.query));
    EXPECT_EQ(sql.page, c.page) << c.query;
    // The count uses the same WHERE as the page but neither order nor limit, so it covers all
    // matching rows.
    EXPECT_EQ(sql.count, c.count) << c.query;
  }
  // An export ignores the page number and has no LIMIT, but keeps the order, so page 5 in the
  // query changes nothing.
  EXPECT_EQ(export_sql(DbEngine::sqlite, query(R"({"table":{"database":"main","name":"t"},"page":5,"structure":)" + s + "}")),
            R"(SELECT * FROM "t" ORDER BY "a" ASC, "b" ASC)");
  EXPECT_EQ(export_sql(DbEngine::mysql, query(R"({"table":{"database":"d","name":"t"},"page":5})")), "SELECT * FROM `d`.`t`");
}

TEST(DbcPageQuery, CountCell) {
  // The lambda wraps the rows in a single set, so each check states just the cell that count_total
  // has to read.
  auto total = [](std::vector<Row> rows, std::vector<std::string> columns = {"count"}) {
    QueryResult r;
    r.sets.push_back({std::move(columns), std::move(rows)});
    return count_total(r);
  };
  EXPECT_EQ(total({{"1234"}}), 1234);
  // A leading plus is accepted, although a blank before the number is not, as the list below
  // shows.
  EXPECT_EQ(total({{"+7"}}), 7);
  EXPECT_EQ(total({{"-3"}}), -3);
  // The refused cells are a null, an empty text, a leading blank, a decimal, a number too large
  // for 64 bits and a row with no cells. Each gives no total instead of a wrong one or zero.
  for (const Row& bad : std::vector<Row>{{std::nullopt}, {""}, {" 5"}, {"1.0"}, {"99999999999999999999"}, {}})
    EXPECT_EQ(total({bad}), std::nullopt);
  EXPECT_EQ(total({}), std::nullopt);
  EXPECT_EQ(count_total(QueryResult{}), std::nullopt);
}

// The file of a whole set, written as one batch.
std::string export_rows_text(DbEngine engine, const PageQuery& q, const ResultSet& set, bool as_sql) {
  // The writer takes its table and column types from the query and the column names from the set.
  // The text of the rows has to come before end(), which closes the file.
  RowExportWriter writer(engine, q, as_sql);
  std::string out = writer.text(set, true);
  return out + writer.end();
}

TEST(DbcPageQuery, ExportFiles) {
  const auto q = query(std::string(R"({"table":{"database":"main","name":"t"},"structure":)") + std::string(structure_ab) + "}");
  // Column c is not in the query's structure, so its cells are written without a known type.
  const ResultSet set{{"a", "b", "c"}, {{"1", std::nullopt, ""}, {"2", "x, \"y\"", " pad"}, {"3", "tab\tonly", "line\nfeed"}}};
  // The null in the first row is an empty field and the empty string a pair of quotes. The tab
  // alone needs no quotes, while the leading blank and the line feed do.
  EXPECT_EQ(export_rows_text(DbEngine::sqlite, q, set, false),
            "a,b,c\r\n1,,\"\"\r\n2,\"x, \"\"y\"\"\",\" pad\"\r\n3,tab\tonly,\"line\nfeed\"\r\n");
  // The same three rows as SQL: column a is an int and stays bare for SQLite, and the line feed is
  // kept as it is inside the literal.
  EXPECT_EQ(export_rows_text(DbEngine::sqlite, q, set, true),
            "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (1, NULL, '');\n"
            "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (2, 'x, \"y\"', ' pad');\n"
            "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (3, 'tab\tonly', 'line\nfeed');\n");
  // Cells beyond the named columns are left out, and a row without cells becomes an insert with
  // empty lists.
  EXPECT_EQ(export_rows_text(DbEngine::mysql, q, ResultSet{{"a"}, {{"1", "2"}, {}}}, true),
            "INSERT INTO `main`.`t` (`a`) VALUES ('1');\nINSERT INTO `main`.`t` () VALUES ();\n");
  // An empty set still gives a CSV header line, though an empty one, while the SQL form gives no
  // text at all.
  EXPECT_EQ(export_rows_text(DbEngine::postgres, q, ResultSet{}, false), "\r\n");
  EXPECT_EQ(export_rows_text(DbEngine::postgres, q, ResultSet{}, true), "");
}

}  // namespace
}  // namespace quarn::dbclient
