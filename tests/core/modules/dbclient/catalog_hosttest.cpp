// Table structures, table lists and generated SQL on the real clients of the test host (MariaDB
// 10.11, PostgreSQL 15 with its pg_dump, sqlite3 3.40): keys and row keys, indexes that must not
// be chosen, foreign keys over two columns, the cleaned definition text, a login without the right
// to read it, and values written by the generated statements that read back unchanged.
#include <gtest/gtest.h>

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/backend/structure.hpp"
#include "core/modules/dbclient/backend/tables.hpp"
#include "core/modules/dbclient/row_ops.hpp"
#include "tests/core/modules/dbclient/dbclient_host.hpp"

namespace quarn::dbclient {
namespace {

using namespace std::chrono_literals;
using S = std::optional<std::string>;
using Names = std::vector<std::string>;

// A failed statement comes back in the result's error field and does not fail the test by itself,
// so callers compare that field with nullopt.
QueryResult run(const DbTarget& t, const std::string& sql) {
  return runtime::block_on(dbclient_backend_run_sql(t, sql, std::string("qn"), std::nullopt, 60s));
}

// SQLite calls its own database "main"; the servers use "qn". A failed read is recorded without
// ending the test and gives an empty Structure, so callers check for emptiness or use at() before
// they take an element.
Structure structure_of(const DbTarget& t, const std::string& name) {
  Table table;
  table.database = t.connection.engine == DbEngine::sqlite ? "main" : "qn";
  table.name = name;
  auto read = runtime::block_on(read_table_structure(t, table));
  EXPECT_TRUE(read) << name << ": " << (read ? "" : read.error());
  return read ? *read : Structure{};
}

// The pointer leads into the structure passed in and is valid only as long as that one lives, so
// pass a named structure, not a temporary. Null means that no index has the name.
const Index* index_named(const Structure& s, const std::string& name) {
  for (const auto& i : s.indexes)
    if (i.name == name) return &i;
  return nullptr;
}

// A column in no key gives "", so a missing column gets a text of its own; otherwise a check for
// "" would pass on a column that was not read at all.
std::string key_of(const Structure& s, const std::string& column) {
  for (const auto& c : s.columns)
    if (c.name == column) return c.key;
  return "(no such column)";
}

// The table names are shared by the engines so that one set of checks fits them. "parent" has a
// key over two columns, "nokey" has no primary key but one unique index fit to name a row, and
// "loose" has only a unique column that may be NULL.
const char* schema(DbEngine engine) {
  switch (engine) {
    case DbEngine::mysql:
      // In "nokey", a_email comes before u_code both in the text and by name, but its column may
      // be NULL. Taking the first unique index would therefore give the wrong row key.
      return "CREATE TABLE parent (a INT NOT NULL, b INT NOT NULL, label VARCHAR(20), PRIMARY KEY (a, b));"
             "CREATE TABLE child (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, pa INT, pb INT, note VARCHAR(9) DEFAULT 'x',"
             " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b) ON DELETE CASCADE);"
             "CREATE TABLE nokey (code VARCHAR(10) NOT NULL, email VARCHAR(50), UNIQUE KEY a_email (email),"
             " UNIQUE KEY u_code (code));"
             "CREATE TABLE loose (email VARCHAR(50), UNIQUE KEY u_email (email));"
             "CREATE VIEW v AS SELECT a FROM parent;";
    case DbEngine::postgres:
      // The first two indexes of "nokey" must be passed over: a_lower is over an expression and
      // b_partial covers only rows with a non-empty tag. c_code is over a NOT NULL column and
      // merely carries email along. The table in schema "other" shows that lists reach beyond
      // "public".
      return "CREATE TABLE parent (a int, b int, label text, PRIMARY KEY (a, b));"
             "CREATE TABLE child (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, pa int, pb int, note text DEFAULT 'x',"
             " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b));"
             "CREATE TABLE nokey (code text NOT NULL, email text, tag text NOT NULL);"
             "CREATE UNIQUE INDEX a_lower ON nokey (lower(email));"
             "CREATE UNIQUE INDEX b_partial ON nokey (tag) WHERE tag <> '';"
             "CREATE UNIQUE INDEX c_code ON nokey (code) INCLUDE (email);"
             "CREATE TABLE loose (email text UNIQUE);"
             "CREATE VIEW v AS SELECT a FROM parent; CREATE MATERIALIZED VIEW mv AS SELECT a FROM parent;"
             "CREATE SCHEMA other; CREATE TABLE other.t (a int);";
    default:
      // The two key forms differ on purpose: WITHOUT ROWID gives "parent" a real key index, while
      // the INTEGER PRIMARY KEY of "child" is only another name for the row id. The second foreign
      // key names no target column, and one table name holds a blank and both kinds of quote.
      return "CREATE TABLE parent (a TEXT, b TEXT, label TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
             "CREATE TABLE child (id INTEGER PRIMARY KEY, pa TEXT, pb TEXT, note TEXT DEFAULT 'x',"
             " FOREIGN KEY (pa, pb) REFERENCES parent (a, b), FOREIGN KEY (id) REFERENCES child);"
             "CREATE TABLE nokey (code TEXT NOT NULL, email TEXT, UNIQUE (email));"
             "CREATE UNIQUE INDEX u_code ON nokey (code);"
             "CREATE TABLE loose (email TEXT UNIQUE);"
             "CREATE TABLE \"it's \"\"q\"\"\" (x); INSERT INTO \"it's \"\"q\"\"\" VALUES (1), (2);"
             "CREATE VIEW v AS SELECT a FROM parent;";
  }
}

// Creates the tables that the later helpers rely on, so it runs first for each engine. A failed
// ASSERT leaves only this helper; the caller carries on with the next one.
void structures(DbEngine engine, const DbTarget& t) {
  ASSERT_EQ(run(t, schema(engine)).error, std::nullopt);
  auto parent = structure_of(t, "parent");
  EXPECT_EQ(parent.row_key, (Names{"a", "b"}));
  EXPECT_EQ(key_of(parent, "a"), "PRI");
  EXPECT_EQ(key_of(parent, "b"), "PRI");
  EXPECT_EQ(key_of(parent, "label"), "");
  ASSERT_FALSE(parent.indexes.empty());
  EXPECT_TRUE(parent.indexes[0].primary);
  EXPECT_EQ(parent.indexes[0].columns, (Names{"a", "b"}));

  auto child = structure_of(t, "child");
  EXPECT_EQ(child.row_key, (Names{"id"}));
  EXPECT_EQ(key_of(child, "id"), "PRI");
  // The SQLite column is not declared NOT NULL, yet it must read as not nullable, because an
  // INTEGER PRIMARY KEY cannot hold NULL.
  EXPECT_FALSE(child.columns.at(0).nullable);
  ASSERT_FALSE(child.foreign_keys.empty());
  const auto& fk = child.foreign_keys[0];
  if (engine == DbEngine::mysql) {
    EXPECT_EQ(fk.name, "fk_parent");
    // The statement gave no ON UPDATE action; the expected text spells out the default, RESTRICT,
    // and puts the database before the table name.
    EXPECT_EQ(fk.definition, "(pa, pb) REFERENCES qn.parent (a, b) ON UPDATE RESTRICT ON DELETE CASCADE");
    EXPECT_EQ(child.columns.at(0).extra, "auto_increment");
  } else if (engine == DbEngine::postgres) {
    EXPECT_EQ(fk.name, "fk_parent");
    EXPECT_EQ(fk.definition, "FOREIGN KEY (pa, pb) REFERENCES parent(a, b)");
    EXPECT_EQ(child.columns.at(0).extra, "identity");
    // PostgreSQL hands back the default as an expression with its cast, so 'x' reads as 'x'::text
    // and not as the bare value.
    EXPECT_EQ(child.columns.at(3).default_value, S("'x'::text"));
  } else {
    ASSERT_EQ(child.foreign_keys.size(), 2u);
    // SQLite lists the key declared last first, so the reference of "child" to itself is at 0 and
    // the key over two columns at 1. The empty parentheses stand for the target column that the
    // declaration left out.
    EXPECT_EQ(child.foreign_keys[0].definition, "(id) REFERENCES child () ON UPDATE NO ACTION ON DELETE NO ACTION");
    EXPECT_EQ(child.foreign_keys[1].definition, "(pa, pb) REFERENCES parent (a, b) ON UPDATE NO ACTION ON DELETE NO ACTION");
    ASSERT_FALSE(child.indexes.empty());
    // SQLite keeps no index for an INTEGER PRIMARY KEY, so the entry "(rowid)" represents it in
    // the list.
    EXPECT_EQ(child.indexes[0].name, "(rowid)");
    EXPECT_EQ(child.indexes[0].detail, "INTEGER PRIMARY KEY");
    EXPECT_EQ(child.ddl.find("CREATE TABLE child ("), 0u) << child.ddl;
    // The WITHOUT ROWID table's own key is the catalog's, with no row id added.
    EXPECT_EQ(index_named(parent, "(rowid)"), nullptr);
  }

  auto nokey = structure_of(t, "nokey");
  // "code" is the only column here with a unique index that covers all rows and allows no NULL,
  // which is what a row key needs to name exactly one row.
  EXPECT_EQ(nokey.row_key, (Names{"code"}));
  if (engine == DbEngine::postgres) {
    ASSERT_TRUE(index_named(nokey, "a_lower"));
    EXPECT_FALSE(index_named(nokey, "a_lower")->plain);
    EXPECT_FALSE(index_named(nokey, "b_partial")->plain);
    ASSERT_TRUE(index_named(nokey, "c_code"));
    // An INCLUDE column is stored in the index but takes no part in its uniqueness. It must stay
    // out of the columns, or the row key would become (code, email).
    EXPECT_EQ(index_named(nokey, "c_code")->columns, (Names{"code"}));
    EXPECT_NE(index_named(nokey, "c_code")->detail.find("INCLUDE (email)"), std::string::npos);
    EXPECT_EQ(key_of(nokey, "email"), "");
  } else {
    // The mark and the row key are separate matters: email shows "UNI" for its unique index
    // although NULLs keep that index from being the row key.
    EXPECT_EQ(key_of(nokey, "email"), "UNI");
  }
  // A unique index accepts several rows with NULL, so it cannot tell them apart. The result is no
  // key at all, not an empty list of columns.
  EXPECT_EQ(structure_of(t, "loose").row_key, std::nullopt);
  if (engine != DbEngine::postgres) {
    // A missing table is no error on these two engines. structure_of would record a failed read,
    // so this also checks that the read succeeds and merely finds no columns.
    auto missing = structure_of(t, "nope");
    EXPECT_TRUE(missing.columns.empty());
    EXPECT_EQ(missing.row_key, std::nullopt);
  }

  if (engine == DbEngine::mysql) {
    EXPECT_EQ(parent.ddl.find("CREATE TABLE `parent`"), 0u) << parent.ddl;
    EXPECT_EQ(parent.ddl_error, std::nullopt);
  }
  if (engine == DbEngine::postgres) {
    // pg_dump's text without its comments, SET lines, set_config and \restrict lines.
    EXPECT_EQ(parent.ddl_error, std::nullopt);
    EXPECT_TRUE(parent.ddl.starts_with("CREATE TABLE public.parent (")) << parent.ddl;
    // The patterns with a leading line break cannot match at the very start of the text; the
    // starts_with check above covers that place. Three line breaks in a row would mean more than
    // one blank line between statements.
    for (std::string_view dropped : {"\n--", "\\restrict", "\\unrestrict", "\nSET ", "set_config", "\n\n\n"})
      EXPECT_EQ(parent.ddl.find(dropped), std::string::npos) << dropped << " in " << parent.ddl;
    EXPECT_NE(parent.ddl.find("PRIMARY KEY (a, b)"), std::string::npos);
    // PostgreSQL reports a missing table as an error that names it. The read is made directly
    // because structure_of would count that error as a test failure.
    Table bad;
    bad.database = "qn";
    bad.name = "nope";
    EXPECT_TRUE(runtime::block_on(read_table_structure(t, bad)).error().find("nope") != std::string::npos);
  }
}

// Needs the "parent" table and an admin target that may create accounts. The columns must still
// arrive when the definition cannot be read, with the reason in ddl_error and the definition left
// empty.
void a_login_without_the_right_to_read_the_definition(DbEngine engine, const DbTarget& admin) {
  auto peek = admin;
  peek.connection.local_admin = false;
  peek.connection.user = "peek";
  peek.password = "peek pw";
  if (engine == DbEngine::mysql) {
    // The right to one column lets the login see the table in the catalog but is too little for
    // its definition.
    ASSERT_EQ(run(admin, "CREATE USER 'peek'@'%' IDENTIFIED BY 'peek pw'; GRANT SELECT (a) ON qn.parent TO 'peek'@'%'").error,
              std::nullopt);
  } else {
    // No grant is needed here: a PostgreSQL role can read the system catalogs by default, but not
    // the table itself.
    ASSERT_EQ(run(admin, "CREATE ROLE peek LOGIN PASSWORD 'peek pw'").error, std::nullopt);
  }
  auto s = structure_of(peek, "parent");
  EXPECT_FALSE(s.columns.empty());
  ASSERT_TRUE(s.ddl_error);
  EXPECT_TRUE(s.ddl.empty());
  EXPECT_NE(s.ddl_error->find(engine == DbEngine::mysql ? "denied" : "permission denied"), std::string::npos) << *s.ddl_error;
}

// The expected names include "rt", so this runs after round_trips as well as after structures.
void table_lists(DbEngine engine, const DbTarget& t) {
  auto tables = runtime::block_on(read_table_list(t, engine == DbEngine::sqlite ? "main" : "qn"));
  ASSERT_TRUE(tables) << tables.error();
  std::vector<std::string> names;
  for (const auto& table : *tables) names.push_back((table.schema ? *table.schema + "." : "") + table.name);
  // Compares the bare name and ignores the schema, which works because no name occurs in two
  // schemas here.
  auto find = [&](const std::string& name) -> const Table* {
    for (const auto& table : *tables)
      if (table.name == name) return &table;
    return nullptr;
  };
  ASSERT_TRUE(find("v"));
  EXPECT_TRUE(find("v")->is_view);
  EXPECT_EQ(find("v")->row_estimate, std::nullopt);
  EXPECT_FALSE(find("parent")->is_view);
  if (engine == DbEngine::mysql) {
    EXPECT_EQ(names, (Names{"child", "loose", "nokey", "parent", "rt", "v"}));
    EXPECT_TRUE(find("parent")->size_bytes);
  } else if (engine == DbEngine::postgres) {
    // "public" comes first although "other" sorts before it; within a schema the names are in
    // order, with views among the tables.
    EXPECT_EQ(names, (Names{"public.child", "public.loose", "public.mv", "public.nokey", "public.parent", "public.rt",
                            "public.v", "other.t"}));
    EXPECT_TRUE(find("mv")->is_view);
    EXPECT_EQ(find("parent")->row_estimate, std::nullopt);  // never analysed
    EXPECT_TRUE(find("parent")->size_bytes);
  } else {
    // The two rows come from the schema text. Reading this count also shows that the quotes in the
    // table name are escaped properly.
    EXPECT_EQ(find("it's \"q\"")->row_estimate, 2);
    EXPECT_TRUE(find("it's \"q\"")->estimate_is_exact);
    EXPECT_EQ(find("parent")->row_estimate, 0);
  }
  auto databases = runtime::block_on(read_database_list(t));
  ASSERT_TRUE(databases) << databases.error();
  if (engine == DbEngine::sqlite)
    EXPECT_EQ(*databases, Names{"main"});
  else
    EXPECT_NE(std::ranges::find(*databases, "qn"), databases->end());
  if (engine == DbEngine::postgres) { EXPECT_TRUE(std::ranges::is_sorted(*databases)); }
}

// Texts that need every kind of escape, written by the generated INSERT and read back.
void round_trips(DbEngine engine, const DbTarget& t) {
  // "0x41" and "X'41'" look like binary literals but must stay text, the blanks at the edges must
  // survive, and the last entry must come back as "" and not as NULL. The position in the list is
  // the id, so ORDER BY id lines the rows up again.
  const std::vector<std::string> texts = {"it's", "back\\slash", "tab\there", "cr\rhere", "lf\nhere", "ctrl\x1az",
                                          "emoji \xF0\x9F\x98\x80", "0x41", "X'41'", "  edge  ", ""};
  const bool my = engine == DbEngine::mysql;
  ASSERT_EQ(run(t, my ? "CREATE TABLE rt (id INT PRIMARY KEY, v TEXT, b BLOB)" : "CREATE TABLE rt (id INT PRIMARY KEY, v TEXT)").error,
            std::nullopt);
  Table rt;
  rt.database = engine == DbEngine::sqlite ? "main" : "qn";
  rt.name = "rt";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto insert = insert_statement(engine, rt, {CellValue{"id", "int", std::to_string(i)}, CellValue{"v", "text", texts[i]}});
    ASSERT_EQ(run(t, insert).error, std::nullopt) << insert;
  }
  auto back = run(t, "SELECT v FROM rt ORDER BY id");
  ASSERT_EQ(back.sets.size(), 1u);
  ASSERT_EQ(back.sets[0].rows.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(back.sets[0].rows[i][0], S(texts[i])) << i;

  if (my) {
    // A blob comes back as 0x… and goes in again unchanged.
    ASSERT_EQ(run(t, "UPDATE rt SET b = X'00FF41' WHERE id = 0").error, std::nullopt);
    auto hex = owned(run(t, "SELECT b FROM rt WHERE id = 0").sets.at(0).rows.at(0).at(0));
    EXPECT_EQ(hex, S("0x00FF41"));
    // The value read from row 0 is written to row 1, whose blob is still NULL, so the check below
    // cannot pass on old data. The column type decides the meaning: under "text" such a value
    // stayed characters, under "blob" it becomes bytes.
    auto rewrite = row_statements(engine, rt, {RowOp{RowOp::Kind::update, {}, {CellValue{"b", "blob", hex}}, {CellValue{"id", "int", "1"}}}});
    ASSERT_EQ(run(t, rewrite.at(0)).error, std::nullopt) << rewrite.at(0);
    EXPECT_EQ(run(t, "SELECT HEX(b) FROM rt WHERE id = 1").sets.at(0).rows.at(0).at(0), S("00FF41"));
  }

  // NULL and "" stay apart through a CSV import plan.
  ASSERT_EQ(run(t, "DELETE FROM rt").error, std::nullopt);
  auto structure = structure_of(t, "rt");
  // Row 1 has nothing after the comma and becomes NULL, row 2 has a quoted empty field and becomes
  // "", and in row 3 the quotes protect the comma while each doubled quote becomes one, giving
  // a,"b".
  auto plan = plan_csv_text(engine, rt, structure, "id,v\r\n1,\r\n2,\"\"\r\n3,\"a,\"\"b\"\"\"\r\n", "rt.csv");
  ASSERT_TRUE(plan) << plan.error();
  for (const auto& statement : plan->statements) ASSERT_EQ(run(t, statement).error, std::nullopt) << statement;
  EXPECT_EQ(run(t, "SELECT v FROM rt ORDER BY id").sets.at(0).rows,
            (std::vector<Row>{{std::nullopt}, {S("")}, {S("a,\"b\"")}}));
}

TEST(DbcCatalogHost, StructuresTablesAndRoundTripsOnEachSqlEngine) {
  // Comes before the login because it may reset the host, which a session opened earlier might not
  // survive.
  test_host::prepare_databases();
  test_host::Logins logins;
  auto root = logins.connect("root");
  for (auto engine : {DbEngine::mysql, DbEngine::postgres, DbEngine::sqlite}) {
    SCOPED_TRACE(std::string(db_engine_text(engine)));
    auto admin = test_host::target(engine, root);
    // The two servers are reached as their local administrator without a password, since the steps
    // below create accounts, roles and schemas. SQLite has no accounts and needs only the file.
    if (engine != DbEngine::sqlite) {
      admin.connection.local_admin = true;
      admin.password.clear();
    }
    // The order matters: structures makes the tables, round_trips adds "rt", and table_lists
    // expects all of them.
    structures(engine, admin);
    round_trips(engine, admin);
    table_lists(engine, admin);
    if (engine != DbEngine::sqlite) a_login_without_the_right_to_read_the_definition(engine, admin);
  }
}

}  // namespace
}  // namespace quarn::dbclient
