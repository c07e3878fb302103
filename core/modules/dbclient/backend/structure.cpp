/*
 * Reads one table's structure by sending catalog queries through the engine's command-line client
 * and parsing the replies into a Structure. For each engine a function builds the SQL and a
 * matching one reads the result sets purely by position, so the order of statements and of
 * selected columns must change in both together. Rows with too few cells are skipped rather than
 * reported. Once columns and indexes are complete, finish_structure derives the row key and key
 * marks, so it has to run last. read_table_structure ties the halves together per engine and, on
 * PostgreSQL, adds pg_dump's text.
 */
#include "core/modules/dbclient/backend/structure.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

using text::fill;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view unexpected_reply = "Unexpected reply while reading the table structure.";

// NULL and the empty string become the same here, so column defaults, where the two differ, go
// through owned instead.
std::string text_or_empty(Cell cell) { return std::string(cell.value_or("")); }

// A NULL cell equals nothing, not even an empty value, so flags read with this are false when the
// catalog gives NULL.
bool is(Cell cell, std::string_view value) { return cell && *cell == value; }

// The pointer leads into the vector and dies with the next push_back or insert; the readers finish
// with it before they add another index.
Index* index_named(std::vector<Index>& indexes, std::string_view name) {
  for (auto& index : indexes)
    if (index.name == name) return &index;
  return nullptr;
}

// Key rows grouped by constraint name in order of first appearance; the first row's target table
// and rules stay.
struct KeyParts {
  std::string name;
  // Runs parallel to target_columns: the column at position i refers to the target column at the
  // same position.
  std::vector<std::string> columns;
  std::string target;
  std::vector<std::string> target_columns;
  std::string rules;
};

// The incoming row must carry one column and one target column, since front() on an empty list is
// undefined. Two rows named fk_a, with a to id and then b to no, end as one key with columns a, b
// and targets id, no. The column order is the order of the rows, which is why the queries sort by
// position within the key.
void add_key_row(std::vector<KeyParts>& keys, KeyParts row) {
  for (auto& key : keys)
    if (key.name == row.name) {
      key.columns.push_back(std::move(row.columns.front()));
      key.target_columns.push_back(std::move(row.target_columns.front()));
      return;
    }
  keys.push_back(std::move(row));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// A two-column key comes out as "(a, b) REFERENCES shop.orders (id, no) ON UPDATE CASCADE ON
// DELETE RESTRICT", the same shape as PostgreSQL's own constraint text without its leading words.
std::vector<ForeignKey> foreign_keys_of(const std::vector<KeyParts>& keys) {
  std::vector<ForeignKey> out;
  for (const auto& key : keys)
    out.push_back(ForeignKey{key.name, fill("({}) REFERENCES {} ({}) {}", joined(key.columns), key.target,
                                            joined(key.target_columns), key.rules)});
  return out;
}

// The set number is not checked here, so callers test sets.size() first. The reference is valid
// only as long as the result lives.
const Rows& rows_of(const QueryResult& result, std::size_t set) { return result.sets[set].rows; }

// Shared by MySQL and PostgreSQL, whose first queries both yield name, type, nullability, default
// and extra in that order. They differ in how they say yes, so nullable_when is "YES" for one and
// "t" for the other. The key mark stays blank until finish_structure knows the indexes.
void read_columns(const Rows& rows, Structure& s, std::string_view nullable_when) {
  for (const auto& row : rows) {
    if (row.size() < 5 || !row[0]) continue;
    s.columns.push_back(Column{text_or_empty(row[0]), text_or_empty(row[1]),
                               is(row[2], nullable_when), owned(row[3]), "",
                               text_or_empty(row[4])});
  }
}

}  // namespace

// STATISTICS and KEY_COLUMN_USAGE give one row per column, so sorting by the sequence number keeps
// multi-column indexes and keys in their declared order. SHOW CREATE TABLE comes last because
// mysql_structure can do without it: if it fails, the three sets before it still make a Structure.
std::string mysql_structure_sql(const Table& table) {
  const auto db = quote_sql_literal(DbEngine::mysql, table.database);
  const auto nm = quote_sql_literal(DbEngine::mysql, table.name);
  const auto where = fill("TABLE_SCHEMA = {} AND TABLE_NAME = {}", db, nm);
  return fill(
      "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA FROM information_schema.COLUMNS WHERE {} "
      "ORDER BY ORDINAL_POSITION;\n"
      "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, INDEX_TYPE FROM information_schema.STATISTICS WHERE {} ORDER BY "
      "INDEX_NAME, SEQ_IN_INDEX;\n"
      "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, "
      "k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, r.DELETE_RULE FROM information_schema.KEY_COLUMN_USAGE k JOIN "
      "information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND "
      "r.CONSTRAINT_NAME = k.CONSTRAINT_NAME AND r.TABLE_NAME = k.TABLE_NAME WHERE k.TABLE_SCHEMA = {} AND "
      "k.TABLE_NAME = {} AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION;\n"
      "SHOW CREATE TABLE {}",
      where, where, db, nm, qualified_table_name(DbEngine::mysql, table));
}

std::string postgres_structure_sql(const Table& table) {
  // The qualified name is quoted once more as a string literal because regclass parses its text as
  // an SQL name and resolves it to the table's oid.
  const auto reg = fill("{}::regclass", quote_sql_literal(DbEngine::postgres, qualified_table_name(DbEngine::postgres, table)));
  // Unnesting indkey gives one row per index column. The bound on indnkeyatts drops INCLUDE
  // columns, which are stored in the index but play no part in its uniqueness and would otherwise
  // slip into the row key. An expression has attnum 0, so the LEFT JOIN keeps its row with a NULL
  // name. The fourth field is true only for a valid index without predicate or expressions, and
  // becomes the index's plain flag.
  return fill(
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, pg_get_expr(ad.adbin, ad.adrelid),\n"
      "       CASE WHEN a.attidentity <> '' THEN 'identity' WHEN a.attgenerated <> '' THEN 'generated' ELSE '' END\n"
      "FROM pg_attribute a LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum\n"
      "WHERE a.attrelid = {} AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum;\n"
      "SELECT i.relname, ix.indisprimary, ix.indisunique, (ix.indpred IS NULL AND ix.indexprs IS NULL AND "
      "ix.indisvalid), a.attname, pg_get_indexdef(ix.indexrelid)\n"
      "FROM pg_index ix JOIN pg_class i ON i.oid = ix.indexrelid\n"
      "CROSS JOIN LATERAL unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)\n"
      "LEFT JOIN pg_attribute a ON a.attrelid = ix.indrelid AND a.attnum = k.attnum\n"
      "WHERE ix.indrelid = {} AND k.ord <= ix.indnkeyatts ORDER BY ix.indisprimary DESC, i.relname, k.ord;\n"
      "SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = {} AND contype = 'f' ORDER BY "
      "conname;",
      reg, reg, reg);
}

// sqlite_structure relies on there being exactly these four statements in this order. Automatic
// indexes have NULL in sqlite_master.sql and are filtered out there; sorting on type <> 'table'
// puts the CREATE TABLE text ahead of the indexes and triggers attached to it.
std::vector<std::string> sqlite_structure_statements(const Table& table) {
  const auto nm = quote_sql_literal(DbEngine::sqlite, table.name);
  return {
      fill("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info({}) ORDER BY cid", nm),
      fill("SELECT il.name, il.\"unique\", il.origin, il.partial, ii.name FROM pragma_index_list({}) il LEFT JOIN "
           "pragma_index_info(il.name) ii ORDER BY il.seq, ii.seqno",
           nm),
      fill("SELECT id, \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list({}) ORDER BY id, "
           "seq",
           nm),
      fill("SELECT sql FROM sqlite_master WHERE tbl_name = {} AND sql IS NOT NULL ORDER BY (type <> 'table'), name",
           nm),
  };
}

// Both values are quoted for the shell because the result is pasted into a command line; -s limits
// the dump to the schema, without rows.
std::string postgres_dump_args(const Table& table) {
  return fill("-s -t {} -d {}", ssh::shell_single_quote(qualified_table_name(DbEngine::postgres, table)),
              ssh::shell_single_quote(pg_conninfo_dbname(table.database)));
}

std::expected<Structure, std::string> mysql_structure(const QueryResult& result) {
  // Columns, indexes and foreign keys are all required; a missing fourth set is handled further
  // down as a missing definition only.
  if (result.sets.size() < 3) return std::unexpected(result.error.value_or(std::string(unexpected_reply)));
  Structure s;
  read_columns(rows_of(result, 0), s, "YES");
  for (const auto& row : rows_of(result, 1)) {
    if (row.size() < 4 || !row[0]) continue;
    // A further row for a known index adds its next column. A NULL column name stands for an
    // expression part, and one such part is enough to make the whole index unfit as a row key.
    if (Index* known = index_named(s.indexes, *row[0])) {
      if (row[2])
        known->columns.push_back(text_or_empty(row[2]));
      else
        known->plain = false;
      continue;
    }
    // The catalog's flag is inverted: NON_UNIQUE "0" means unique. MySQL always names the primary
    // key's index PRIMARY, so the name identifies it.
    Index index{text_or_empty(row[0]), {}, is(row[1], "0"), *row[0] == "PRIMARY", row[2].has_value(),
                text_or_empty(row[3])};
    if (row[2]) index.columns.push_back(text_or_empty(row[2]));
    s.indexes.push_back(std::move(index));
  }
  std::vector<KeyParts> keys;
  for (const auto& row : rows_of(result, 2)) {
    if (row.size() < 7 || !row[0]) continue;
    add_key_row(keys, KeyParts{text_or_empty(row[0]),
                               {text_or_empty(row[1])},
                               fill("{}.{}", text_or_empty(row[2]), text_or_empty(row[3])),
                               {text_or_empty(row[4])},
                               fill("ON UPDATE {} ON DELETE {}", text_or_empty(row[5]),
                                    text_or_empty(row[6]))});
  }
  s.foreign_keys = foreign_keys_of(keys);
  // The definition is the second cell of SHOW CREATE TABLE's row. Without it the run's error goes
  // to ddl_error and the rest of the structure is still returned.
  if (result.sets.size() >= 4 && !result.sets[3].rows.empty() && result.sets[3].rows[0].size() >= 2)
    s.ddl = text_or_empty(result.sets[3].rows[0][1]);
  else
    s.ddl_error = result.error.value_or("SHOW CREATE TABLE returned nothing.");
  finish_structure(s);
  return s;
}

// Only the catalog can make this fail. A failed dump costs the definition text and leaves its
// message in ddl_error.
std::expected<Structure, std::string> postgres_structure(const QueryResult& catalog, const ssh::ExecOutput& dump) {
  if (catalog.sets.size() < 3) return std::unexpected(catalog.error.value_or(std::string(unexpected_reply)));
  Structure s;
  read_columns(rows_of(catalog, 0), s, "t");
  for (const auto& row : rows_of(catalog, 1)) {
    if (row.size() < 6 || !row[0]) continue;
    if (Index* known = index_named(s.indexes, *row[0])) {
      // An expression part has no name to add, and plain needs no change: the query computed it
      // for the whole index, so the first row already settled it.
      if (row[4]) known->columns.push_back(text_or_empty(row[4]));
      continue;
    }
    Index index{text_or_empty(row[0]), {}, is(row[2], "t"), is(row[1], "t"), is(row[3], "t"),
                text_or_empty(row[5])};
    if (row[4]) index.columns.push_back(text_or_empty(row[4]));
    s.indexes.push_back(std::move(index));
  }
  for (const auto& row : rows_of(catalog, 2)) {
    if (row.size() < 2 || !row[0]) continue;
    // pg_get_constraintdef returns the whole key as one text, so there is one row per key and no
    // grouping through KeyParts.
    s.foreign_keys.push_back(ForeignKey{text_or_empty(row[0]), text_or_empty(row[1])});
  }
  if (dump.exit_code == 0)
    s.ddl = clean_pg_dump(dump.stdout_text);
  else
    s.ddl_error = ssh::exec_output_error_text(dump);
  finish_structure(s);
  return s;
}

std::expected<Structure, std::string> sqlite_structure(const SqliteRun& run) {
  if (run.error) return std::unexpected(*run.error);
  if (run.sets.size() != 4) return std::unexpected(std::string(unexpected_reply));
  static const Rows none;
  // A statement may have run without yielding a set; that entry is unset and reads as no rows. The
  // static empty Rows gives the lambda something lasting to refer to.
  auto rows = [&](std::size_t i) -> const Rows& { return run.sets[i] ? run.sets[i]->rows : none; };
  Structure s;
  std::vector<std::pair<std::int64_t, std::string>> primary;
  for (const auto& row : rows(0)) {
    if (row.size() < 5 || !row[0]) continue;
    // pk is the column's place within the primary key counted from 1, and 0 outside it. With
    // columns a, b and PRIMARY KEY (b, a), the rows arrive as a with 2 and b with 1, so the place
    // is stored for sorting later.
    const std::int64_t position = row[4] ? parse_i64_text(*row[4]).value_or(0) : 0;
    if (position > 0) primary.emplace_back(position, text_or_empty(row[0]));
    s.columns.push_back(Column{text_or_empty(row[0]), text_or_empty(row[1]),
                               !is(row[2], "1") && position == 0, owned(row[3]), "", ""});
  }
  for (const auto& row : rows(1)) {
    if (row.size() < 5 || !row[0]) continue;
    if (Index* known = index_named(s.indexes, *row[0])) {
      if (row[4])
        known->columns.push_back(text_or_empty(row[4]));
      else
        known->plain = false;
      continue;
    }
    // SQLite's origin is "c" for CREATE INDEX, "u" for a UNIQUE constraint and "pk" for a primary
    // key.
    const std::string detail = is(row[2], "c")   ? "CREATE INDEX"
                               : is(row[2], "u") ? "UNIQUE constraint"
                                                 : "PRIMARY KEY";
    // Partial indexes and those whose first part is an expression start out not plain; later
    // expression parts clear the flag above.
    Index index{text_or_empty(row[0]), {}, is(row[1], "1"), is(row[2], "pk"),
                !is(row[3], "1") && row[4].has_value(), detail};
    if (row[4]) index.columns.push_back(text_or_empty(row[4]));
    s.indexes.push_back(std::move(index));
  }
  const bool has_primary = std::ranges::any_of(s.indexes, [](const Index& i) { return i.primary; });
  if (!primary.empty() && !has_primary) {
    // Pairs sort by position first, which restores the declared key order: (2, a) and (1, b) give
    // b, a.
    std::ranges::sort(primary);
    Index rowid{"(rowid)", {}, true, true, true, "INTEGER PRIMARY KEY"};
    for (auto& [position, name] : primary) rowid.columns.push_back(name);
    s.indexes.insert(s.indexes.begin(), std::move(rowid));
  }
  std::vector<KeyParts> keys;
  for (const auto& row : rows(2)) {
    if (row.size() < 6) continue;
    add_key_row(keys, KeyParts{fill("fk_{}", text_or_empty(row[0])), {text_or_empty(row[1])}, text_or_empty(row[2]),
                               {text_or_empty(row[3])},
                               fill("ON UPDATE {} ON DELETE {}", text_or_empty(row[4]), text_or_empty(row[5]))});
  }
  s.foreign_keys = foreign_keys_of(keys);
  for (const auto& row : rows(3)) {
    if (row.empty() || !row[0]) continue;
    if (!s.ddl.empty()) s.ddl += "\n\n";
    // sqlite_master stores statements without a final semicolon, so one is added to let the joined
    // text run as a script.
    s.ddl += fill("{};", *row[0]);
  }
  finish_structure(s);
  return s;
}

std::string clean_pg_dump(std::string_view dump) {
  // Cut at line feeds only: a carriage return inside a function's body is part of the schema.
  std::vector<std::string_view> kept;
  for (auto line : text::split_at(dump, '\n')) {
    const bool dropped = line.starts_with("--") || line.starts_with("SET ") ||
                         line.starts_with("SELECT pg_catalog.set_config") || line.starts_with("\\restrict") ||
                         line.starts_with("\\unrestrict");
    // A blank line is compared with the last line kept, not the last line read. In "a", "", "--
    // x", "", "b" the comment goes and the second blank then follows the first, leaving "a", "",
    // "b".
    if (!dropped && !(line.empty() && (kept.empty() || kept.back().empty()))) kept.push_back(line);
  }
  return std::string(text::trim_unicode(text::join(kept, "\n")));
}

// The row key is the primary key or, failing that, the first plain unique index whose columns are
// all NOT NULL. With neither it stays unset.
void finish_structure(Structure& s) {
  // A name that is missing from the columns counts as nullable, which rules its index out.
  auto not_null = [&](const std::string& name) {
    return std::ranges::any_of(s.columns, [&](const Column& c) { return c.name == name && !c.nullable; });
  };
  s.row_key.reset();
  for (const auto& index : s.indexes)
    if (index.primary && !index.columns.empty()) {
      s.row_key = index.columns;
      break;
    }
  const bool any_not_null = std::ranges::any_of(s.columns, [](const Column& c) { return !c.nullable; });
  if (!s.row_key && any_not_null)
    for (const auto& index : s.indexes)
      if (index.unique && index.plain && !index.columns.empty() && std::ranges::all_of(index.columns, not_null)) {
        s.row_key = index.columns;
        break;
      }
  auto in_any = [&](const std::string& name, auto&& which) {
    return std::ranges::any_of(s.indexes, [&](const Index& i) {
      return which(i) && std::ranges::find(i.columns, name) != i.columns.end();
    });
  };
  for (auto& column : s.columns) {
    // The strongest mark wins. Belonging to the index is enough, so UNIQUE (a, b) marks both a and
    // b as UNI although neither is unique alone.
    if (in_any(column.name, [](const Index& i) { return i.primary; }))
      column.key = "PRI";
    else if (in_any(column.name, [](const Index& i) { return i.unique; }))
      column.key = "UNI";
    else if (in_any(column.name, [](const Index&) { return true; }))
      column.key = "IDX";
    else
      column.key.clear();
  }
}

// target and table are taken by value so that they live in the coroutine's frame: the runs below
// take target by reference and are still using it while this function is suspended.
Task<std::expected<Structure, std::string>> read_table_structure(DbTarget target, Table table) {
  switch (target.connection.engine) {
    case DbEngine::mysql: {
      auto running = dbclient_backend_run_sql(target, mysql_structure_sql(table), std::nullopt, std::nullopt, 30s);
      auto result = co_await std::move(running);
      co_return mysql_structure(result);
    }
    case DbEngine::postgres: {
      using namespace asio::experimental::awaitable_operators;
      auto invocation = psql_invocation(target, "pg_dump", postgres_dump_args(table), "", "");
      auto catalog = dbclient_backend_run_sql(target, postgres_structure_sql(table), table.database, std::nullopt, 30s);
      auto dump = run_client_invocation(target, std::move(invocation), 30s, "");
      // The catalog query and pg_dump run side by side, and the await ends when both have
      // finished. A failure reported inside either result does not stop the other;
      // postgres_structure weighs them.
      auto both = std::move(catalog) && std::move(dump);
      auto [catalog_result, dump_output] = co_await std::move(both);
      co_return postgres_structure(catalog_result, dump_output);
    }
    case DbEngine::redis: co_return std::unexpected(std::string("Not a SQL engine."));
    case DbEngine::sqlite: break;
  }
  auto running = sqlite_run_sql(target, sqlite_structure_statements(table), 30s);
  auto run = co_await std::move(running);
  co_return sqlite_structure(run);
}

}  // namespace quarn::dbclient
