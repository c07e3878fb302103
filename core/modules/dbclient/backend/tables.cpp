/*
 * Lists the databases of a connection and the tables of one database, turning rows from the
 * engine's catalog into Table records. MySQL and PostgreSQL need one query, whose estimates and
 * sizes come along with the names. SQLite keeps no such figures, so read_table_list first reads
 * the names, then builds a single counting statement from them and merges its rows back by table
 * name. The row readers depend on the column order of their queries and skip rows that are short
 * or lack a name.
 */
#include "core/modules/dbclient/backend/tables.hpp"

#include <algorithm>
#include <cctype>

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "core/text/fill.hpp"

namespace quarn::dbclient {

using text::fill;
using namespace std::chrono_literals;

namespace {

// Every counted table is one term of a compound SELECT, and this stays below SQLite's default
// limit of 500 terms.
constexpr std::size_t counted_tables = 300;

// NULL and text that does not parse both give no number, so an unknown size is never shown as 0.
std::optional<std::int64_t> number_of(Cell cell) {
  return cell ? parse_i64_text(*cell) : std::nullopt;
}

// A run without any set reads as no rows; the empty Rows is static because a reference to it is
// returned.
const Rows& first_rows(const QueryResult& result) {
  static const Rows none;
  return result.sets.empty() ? none : result.sets[0].rows;
}

}  // namespace

// For views the row count and the lengths are NULL, and a sum with NULL is NULL, so both figures
// end up absent.
std::string mysql_tables_sql(std::string_view database) {
  return fill(
      "SELECT TABLE_NAME, TABLE_TYPE, TABLE_ROWS, DATA_LENGTH + INDEX_LENGTH FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = {} ORDER BY TABLE_NAME",
      quote_sql_literal(DbEngine::mysql, database));
}

std::vector<Table> mysql_tables(const QueryResult& result, const std::string& database) {
  std::vector<Table> tables;
  for (const auto& row : first_rows(result)) {
    if (row.size() < 4 || !row[0]) continue;
    std::string type(row[1].value_or(""));
    // Upper-casing lets one search for VIEW match both VIEW and SYSTEM VIEW in any case. The
    // parameter is unsigned char because toupper is undefined for negative values.
    std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    tables.push_back(Table{database, std::nullopt, std::string(*row[0]),
                           type.find("VIEW") != std::string::npos, number_of(row[2]), false,
                           number_of(row[3])});
  }
  return tables;
}

std::vector<Table> postgres_tables(const QueryResult& result, const std::string& database) {
  std::vector<Table> tables;
  for (const auto& row : first_rows(result)) {
    if (row.size() < 5 || !row[0] || !row[1]) continue;
    const std::string kind(row[2].value_or("r"));
    auto estimate = number_of(row[3]);
    // PostgreSQL reports -1 for a table it has not yet analysed, and a plain view stores no rows,
    // so neither has a usable estimate. A materialized view does store rows and keeps its figure.
    if (estimate && (*estimate < 0 || kind == "v")) estimate.reset();
    tables.push_back(Table{database, std::string(*row[0]), std::string(*row[1]),
                           kind == "v" || kind == "m", estimate, false, number_of(row[4])});
  }
  return tables;
}

std::vector<Table> sqlite_tables(const Rows& rows, const std::string& database) {
  std::vector<Table> tables;
  for (const auto& row : rows) {
    if (row.size() < 2 || !row[0]) continue;
    tables.push_back(Table{database, std::nullopt, std::string(*row[0]), row[1] == "view",
                           std::nullopt, false, std::nullopt});
  }
  return tables;
}

// Each term selects the table's name as a literal beside its count, so apply_sqlite_counts can
// match rows by name rather than by position.
std::string sqlite_count_sql(const std::vector<Table>& tables) {
  std::string sql;
  std::size_t taken = 0;
  for (const auto& table : tables) {
    if (taken == counted_tables) break;
    // Views are skipped before the tally, so they use up none of the allowance: with 10 views and
    // 305 tables, 300 tables are counted and 5 keep no figure.
    if (table.is_view) continue;
    ++taken;
    if (!sql.empty()) sql += " UNION ALL ";
    sql += fill("SELECT {}, count(*) FROM {}", quote_sql_literal(DbEngine::sqlite, table.name),
                quote_sql_identifier(DbEngine::sqlite, table.name));
  }
  return sql;
}

void apply_sqlite_counts(std::vector<Table>& tables, const Rows& rows) {
  for (const auto& row : rows) {
    if (row.size() < 2 || !row[0]) continue;
    auto table = std::ranges::find_if(tables, [&](const Table& t) { return t.name == *row[0]; });
    if (table == tables.end()) continue;
    table->row_estimate = number_of(row[1]);
    table->estimate_is_exact = true;
  }
}

Task<std::expected<std::vector<Table>, std::string>> read_table_list(DbTarget target, std::string database) {
  switch (target.connection.engine) {
    case DbEngine::mysql: {
      auto running = dbclient_backend_run_sql(target, mysql_tables_sql(database), std::nullopt, std::nullopt, 30s);
      auto result = co_await std::move(running);
      // Any error discards the rows already read, so a partial list is not passed off as the full
      // one.
      if (result.error) co_return std::unexpected(*result.error);
      co_return mysql_tables(result, database);
    }
    case DbEngine::postgres: {
      auto running = dbclient_backend_run_sql(target, std::string(postgres_tables_sql), database, std::nullopt, 30s);
      auto result = co_await std::move(running);
      if (result.error) co_return std::unexpected(*result.error);
      co_return postgres_tables(result, database);
    }
    case DbEngine::redis: co_return std::unexpected(std::string("Not a SQL engine."));
    case DbEngine::sqlite: break;
  }
  auto listing = sqlite_run_sql(target, {std::string(sqlite_tables_sql)}, 30s);
  auto listed = co_await std::move(listing);
  if (listed.error) co_return std::unexpected(*listed.error);
  static const Rows none;
  auto tables = sqlite_tables(!listed.sets.empty() && listed.sets[0] ? listed.sets[0]->rows : none, database);
  const std::string counting = sqlite_count_sql(tables);
  // With no tables, or only views, there is no statement to run.
  if (counting.empty()) co_return tables;
  auto count_run = sqlite_run_sql(target, {counting}, 30s);
  auto counted = co_await std::move(count_run);
  // A failed count is not an error of the listing. All counts share one statement, so a single
  // unreadable table can cost every figure, but the names are still returned.
  if (!counted.error && !counted.sets.empty() && counted.sets[0]) apply_sqlite_counts(tables, counted.sets[0]->rows);
  co_return tables;
}

Task<std::expected<std::vector<std::string>, std::string>> read_database_list(DbTarget target) {
  const auto engine = target.connection.engine;
  // These engines have no database list to query here, so a ping proves the connection works and
  // one fixed name stands for it.
  if (engine == DbEngine::sqlite || engine == DbEngine::redis) {
    auto ping = dbclient_ping_query(target);
    auto failed = co_await std::move(ping);
    if (failed) co_return std::unexpected(*failed);
    co_return std::vector<std::string>{"main"};
  }
  const std::string sql = engine == DbEngine::mysql
                              ? "SHOW DATABASES"
                              : "SELECT datname FROM pg_database WHERE NOT datistemplate AND datallowconn ORDER BY 1";
  auto running = dbclient_backend_run_sql(target, sql, std::nullopt, std::nullopt, 30s);
  auto result = co_await std::move(running);
  std::vector<std::string> names;
  for (const auto& row : first_rows(result))
    if (!row.empty() && row[0]) names.emplace_back(*row[0]);
  // Unlike in read_table_list, names that did arrive win over an error; the error is returned only
  // when there are none. An empty list without an error is a valid answer.
  if (names.empty() && result.error) co_return std::unexpected(*result.error);
  co_return names;
}

}  // namespace quarn::dbclient
