// The structure and table-list readers, on the catalog output captured from MariaDB 10.11,
// PostgreSQL 15 (with its pg_dump) and sqlite3 3.40 for the tables of the catalog host test.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/backend/structure.hpp"
#include "core/modules/dbclient/backend/tables.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;
using Names = std::vector<std::string>;
// The psql and sqlite3 readers below are given this id together with the captured output; the
// MySQL reader takes none.
const std::string run_id = "QN0123456789abcdef0123456789abcdef";

// Rebuilds the result of a remote command from fixture files. The exit code is not in the capture,
// so a test of a failed run has to pass it, and an empty err means nothing on standard error.
ssh::ExecOutput captured(const std::string& name, int exit_code = 0, const std::string& err = "") {
  return ssh::ExecOutput{test::read_fixture("dbclient/" + name), err.empty() ? "" : test::read_fixture("dbclient/" + err),
                         exit_code};
}

TEST(DbcStructure, Mysql) {
  auto child = mysql_structure(read_mysql_run(captured("structure_mysql_child.out")));
  // This has to stop the test, because the lines below dereference the result and index its
  // columns.
  ASSERT_TRUE(child);
  ASSERT_EQ(child->columns.size(), 4u);
  // The third value tells whether the column accepts NULL, and the fourth is the default, with no
  // value when there is none.
  EXPECT_EQ(child->columns[0], (Column{"id", "int(11)", false, std::nullopt, "PRI", "auto_increment"}));
  // The default is kept as SQL text, so its quotes are part of the value.
  EXPECT_EQ(child->columns[3], (Column{"note", "varchar(9)", true, S("'x'"), "", ""}));
  EXPECT_EQ(child->row_key, Names{"id"});
  // A key over two columns is one entry with both pairs in its text, not one entry per column.
  EXPECT_EQ(child->foreign_keys,
            (std::vector<ForeignKey>{{"fk_parent", "(pa, pb) REFERENCES qn.parent (a, b) ON UPDATE RESTRICT ON DELETE CASCADE"}}));
  EXPECT_EQ(child->columns[1].key, "IDX");  // the key's own index
  EXPECT_TRUE(child->ddl.starts_with("CREATE TABLE `child` ("));
  EXPECT_EQ(child->ddl_error, std::nullopt);

  auto nokey = mysql_structure(read_mysql_run(captured("structure_mysql_nokey.out")));
  ASSERT_TRUE(nokey);
  // The first unique index allows NULL; the one over the NOT NULL column is the row key.
  EXPECT_EQ(nokey->indexes.at(0).name, "a_email");
  EXPECT_EQ(nokey->row_key, Names{"code"});

  // This login may read the columns but not SHOW CREATE TABLE. The run fails with exit code 1, yet
  // the structure is still returned, with an empty ddl and the server's message in ddl_error.
  auto peek = mysql_structure(read_mysql_run(captured("structure_mysql_peek.out", 1, "structure_mysql_peek.err")));
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->columns.size(), 1u);
  EXPECT_TRUE(peek->ddl.empty());
  EXPECT_EQ(peek->ddl_error,
            S("ERROR 1142 (42000) at line 4: SHOW command denied to user 'peek'@'localhost' for table `qn`.`parent`"));

  // With no output at all there is nothing to show, so the error text itself becomes the result.
  auto refused = mysql_structure(read_mysql_run(ssh::ExecOutput{"", "ERROR 1045 (28000): Access denied", 1}));
  EXPECT_EQ(refused.error(), "ERROR 1045 (28000): Access denied");
  // A reply without result sets and without an error gets a general message, so that the caller
  // has something to show.
  EXPECT_EQ(mysql_structure(QueryResult{}).error(), "Unexpected reply while reading the table structure.");
}

TEST(DbcStructure, Postgres) {
  // The dump of the parent table serves both calls below. The ddl comes from the dump and the rest
  // from the catalog output, which is why the child's ddl further down starts with public.parent.
  const ssh::ExecOutput dump = captured("structure_postgres_parent.dump");
  auto child = postgres_structure(read_psql_run(captured("structure_postgres_child.out"), run_id), dump);
  ASSERT_TRUE(child);
  // An identity column has no default expression; the last value carries the fact instead.
  EXPECT_EQ(child->columns[0], (Column{"id", "integer", false, std::nullopt, "PRI", "identity"}));
  // The default is the catalog's expression, cast included.
  EXPECT_EQ(child->columns[3].default_value, S("'x'::text"));
  EXPECT_EQ(child->foreign_keys, (std::vector<ForeignKey>{{"fk_parent", "FOREIGN KEY (pa, pb) REFERENCES parent(a, b)"}}));

  auto nokey = postgres_structure(read_psql_run(captured("structure_postgres_nokey.out"), run_id), dump);
  ASSERT_TRUE(nokey);
  ASSERT_EQ(nokey->indexes.size(), 3u);
  // An index over an expression has no column to list. It is unique but not plain, so it cannot
  // serve as the row key.
  EXPECT_EQ(nokey->indexes[0], (Index{"a_lower", {}, true, false, false, "CREATE UNIQUE INDEX a_lower ON public.nokey USING btree (lower(email))"}));
  EXPECT_FALSE(nokey->indexes[1].plain);  // partial
  EXPECT_EQ(nokey->indexes[2].columns, Names{"code"});  // INCLUDE (email) left out
  // The first index has no columns and the second covers part of the rows, so neither identifies a
  // row; the third one does.
  EXPECT_EQ(nokey->row_key, Names{"code"});
  EXPECT_EQ(nokey->columns[1].key, "");

  const std::string ddl = child->ddl;
  EXPECT_TRUE(ddl.starts_with("CREATE TABLE public.parent (")) << ddl;
  EXPECT_TRUE(ddl.ends_with("PRIMARY KEY (a, b);")) << ddl;
  // Comments, session settings and the psql lines starting with a backslash are taken out, and no
  // two blank lines may follow each other.
  for (std::string_view gone : {"--", "\\restrict", "\\unrestrict", "SET ", "set_config", "\n\n\n"})
    EXPECT_EQ(ddl.find(gone), std::string::npos) << gone;

  // Standard output is filled on purpose: with exit code 1 its text must not end up in the ddl.
  // The catalog part still gives a structure.
  auto refused = postgres_structure(read_psql_run(captured("structure_postgres_child.out"), run_id),
                                    captured("structure_postgres_child.out", 1, "structure_postgres_peek.dump.err"));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->ddl.empty());
  EXPECT_TRUE(refused->ddl_error && refused->ddl_error->starts_with("pg_dump: error: query failed: ERROR:  permission denied"));
}

TEST(DbcStructure, Sqlite) {
  // The 4 is the number of result sets a structure is read from; the run of three sets at the end
  // is refused.
  auto child = sqlite_structure(read_sqlite_run(captured("structure_sqlite_child.out"), 4, run_id));
  ASSERT_TRUE(child);
  // In SQLite an INTEGER PRIMARY KEY is the rowid itself and has no index of its own. An entry is
  // made up for it, so that the row key can be chosen from the index list as usual.
  EXPECT_EQ(child->indexes.at(0), (Index{"(rowid)", {"id"}, true, true, true, "INTEGER PRIMARY KEY"}));
  EXPECT_EQ(child->row_key, Names{"id"});
  EXPECT_EQ(child->columns[0], (Column{"id", "INTEGER", false, std::nullopt, "PRI", ""}));
  // The keys are named by number. The empty parentheses in the first one belong to a reference
  // that names no parent column.
  EXPECT_EQ(child->foreign_keys,
            (std::vector<ForeignKey>{{"fk_0", "(id) REFERENCES child () ON UPDATE NO ACTION ON DELETE NO ACTION"},
                                     {"fk_1", "(pa, pb) REFERENCES parent (a, b) ON UPDATE NO ACTION ON DELETE NO ACTION"}}));
  // SQLite stores the CREATE text without a final semicolon, so the reader has to add it.
  EXPECT_TRUE(child->ddl.starts_with("CREATE TABLE child (") && child->ddl.ends_with(");"));

  auto parent = sqlite_structure(read_sqlite_run(captured("structure_sqlite_parent.out"), 4, run_id));
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->indexes.size(), 1u);
  EXPECT_EQ(parent->indexes[0].detail, "PRIMARY KEY");
  EXPECT_TRUE(parent->indexes[0].primary);
  // The order of the columns in the key counts, as both are needed to find a row.
  EXPECT_EQ(parent->row_key, (Names{"a", "b"}));

  SqliteRun short_run;
  // One set fewer than needed, and no error that would explain it.
  short_run.sets.resize(3);
  EXPECT_EQ(sqlite_structure(short_run).error(), "Unexpected reply while reading the table structure.");
  // The run's own error goes before the general message, as it tells the user more.
  short_run.error = "No such database file: /x";
  EXPECT_EQ(sqlite_structure(short_run).error(), "No such database file: /x");
}

TEST(DbcStructure, RowKeyAndKeyMarks) {
  // Columns are written as name, type, nullable, default, key mark and extra; indexes as name,
  // columns, unique, primary, plain and detail. The last member holds the expected marks in column
  // order.
  struct Case {
    std::vector<Column> columns;
    std::vector<Index> indexes;
    std::optional<Names> row_key;
    Names keys;
  } cases[] = {
      // A primary key wins over an earlier unique one.
      {{{"a", "", false, {}, "", ""}, {"b", "", false, {}, "", ""}},
       {{"u", {"a"}, true, false, true, ""}, {"p", {"b"}, true, true, true, ""}},
       Names{"b"},
       {"UNI", "PRI"}},
      // No NOT NULL column at all: no key, even with a unique index.
      {{{"a", "", true, {}, "", ""}}, {{"u", {"a"}, true, false, true, ""}}, std::nullopt, {"UNI"}},
      // A unique index that is not plain (an expression part) is passed over.
      {{{"a", "", false, {}, "", ""}}, {{"e", {"a"}, true, false, false, ""}, {"i", {"a"}, false, false, true, ""}},
       std::nullopt,
       {"UNI"}},
      {{{"a", "", false, {}, "", ""}, {"c", "", true, {}, "", ""}}, {{"i", {"c"}, false, false, true, ""}}, std::nullopt,
       {"", "IDX"}},
  };
  for (auto& c : cases) {
    Structure s;
    s.columns = c.columns;
    s.indexes = c.indexes;
    // Works from the columns and indexes alone and fills in the row key and the marks. Being plain
    // matters for the row key but not for the mark: in the third case column a is still marked UNI
    // by an index that is passed over as a key.
    finish_structure(s);
    EXPECT_EQ(s.row_key, c.row_key);
    Names keys;
    for (const auto& column : s.columns) keys.push_back(column.key);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(DbcStructure, CleanedDump) {
  // Comment, SET and backslash lines go, the run of three blank lines before ALTER TABLE shrinks
  // to one, and blank lines at both ends go. The indentation inside the statement stays.
  EXPECT_EQ(clean_pg_dump("--\n-- x\n\n\nSET a = 1;\n\\restrict K\nCREATE TABLE t (\n    a int\n);\n\n\n\nALTER TABLE t;\n\n"
                          "\\unrestrict K\n"),
            "CREATE TABLE t (\n    a int\n);\n\nALTER TABLE t;");
  EXPECT_EQ(clean_pg_dump(""), "");
  // A carriage return inside a function body is the schema's own text; a line of one alone is no
  // blank line.
  EXPECT_EQ(clean_pg_dump("CREATE FUNCTION f() RETURNS text AS 'a\r\nb';\n\r\n\nSELECT 1;\n"),
            "CREATE FUNCTION f() RETURNS text AS 'a\r\nb';\n\r\n\nSELECT 1;");
}

TEST(DbcTables, ReadersOfEachEngine) {
  auto my = mysql_tables(read_mysql_run(captured("tables_mysql.out")), "qn");
  ASSERT_EQ(my.size(), 6u);
  EXPECT_EQ(my[5].name, "v");
  EXPECT_TRUE(my[5].is_view);
  // A view has no rows or size of its own, so both stay without a value instead of showing 0.
  EXPECT_EQ(my[5].row_estimate, std::nullopt);
  EXPECT_EQ(my[5].size_bytes, std::nullopt);
  EXPECT_EQ(my[0].database, "qn");
  EXPECT_FALSE(my[0].is_view);
  EXPECT_TRUE(my[0].row_estimate && my[0].size_bytes);

  auto pg = postgres_tables(read_psql_run(captured("tables_postgres.out"), run_id), "qn");
  Names names;
  // Dereferencing the schema relies on the PostgreSQL reader filling it in for these rows.
  for (const auto& t : pg) names.push_back(*t.schema + "." + t.name);
  // Tables of public come before those of another schema, so this is not plain alphabetical order.
  EXPECT_EQ(names, (Names{"public.child", "public.loose", "public.mv", "public.nokey", "public.parent", "public.rt",
                          "public.v", "other.t"}));
  // A materialized view counts as a view, like the ordinary one at index 6.
  EXPECT_TRUE(pg[2].is_view);
  EXPECT_TRUE(pg[6].is_view);
  EXPECT_EQ(pg[6].row_estimate, std::nullopt);
  EXPECT_EQ(pg[4].row_estimate, std::nullopt);  // reltuples -1: never analysed

  auto run = read_sqlite_run(captured("tables_sqlite.out"), 1, run_id);
  // A set can be without a value, so this is checked before it is dereferenced below.
  ASSERT_TRUE(run.sets.at(0));
  auto lite = sqlite_tables(run.sets[0]->rows, "main");
  ASSERT_EQ(lite.size(), 8u);
  EXPECT_TRUE(lite[7].is_view);
  // The name it's "q" is written twice with different quoting: as a string the single quote is
  // doubled, as an identifier the double quotes are. The view in the list adds nothing to the
  // query.
  EXPECT_EQ(sqlite_count_sql({lite[1], lite[7]}), "SELECT 'it''s \"q\"', count(*) FROM \"it's \"\"q\"\"\"");
  // Counts are matched to tables by name. A name not in the list is ignored, and a count that is
  // not a number sets no estimate.
  apply_sqlite_counts(lite, {{S("it's \"q\""), S("2")}, {S("gone"), S("9")}, {S("rt"), S("many")}});
  EXPECT_EQ(lite[1].row_estimate, 2);
  EXPECT_TRUE(lite[1].estimate_is_exact);
  EXPECT_EQ(lite[5].row_estimate, std::nullopt);
  EXPECT_TRUE(lite[5].estimate_is_exact);
}

TEST(DbcTables, TheCountPassStopsAtThreeHundredTables) {
  std::vector<Table> tables;
  // The first entry is a view and is not counted, so the 300 counted tables are t1 to t300 and
  // t301 is the first one left out.
  for (int i = 0; i < 350; ++i) tables.push_back(Table{"main", std::nullopt, "t" + std::to_string(i), i == 0, {}, false, {}});
  const std::string sql = sqlite_count_sql(tables);
  // Each counted table adds one count(*) to the text, so the occurrences give the number of
  // tables.
  std::size_t parts = 0;
  for (auto at = sql.find("count(*)"); at != std::string::npos; at = sql.find("count(*)", at + 1)) ++parts;
  EXPECT_EQ(parts, 300u);
  EXPECT_EQ(sql.find("\"t0\""), std::string::npos);  // a view is not counted
  EXPECT_NE(sql.find("\"t300\""), std::string::npos);
  EXPECT_EQ(sql.find("\"t301\""), std::string::npos);
  // With nothing to count the text is empty, which a caller has to tell apart from a query.
  EXPECT_EQ(sqlite_count_sql({tables[0]}), "");
}

}  // namespace
}  // namespace quarn::dbclient
