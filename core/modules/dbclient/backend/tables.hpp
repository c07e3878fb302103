#pragma once
// Which databases a connection reaches and which tables and views a database holds, with the
// catalog's row estimates and sizes (exact counts on SQLite).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/records.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::dbclient {

using runtime::Task;

// The table-list statements and the reading of their first result set.
std::string mysql_tables_sql(std::string_view database);
inline constexpr std::string_view postgres_tables_sql =
    "SELECT n.nspname, c.relname, c.relkind, c.reltuples::bigint, pg_total_relation_size(c.oid) FROM pg_class c JOIN "
    "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r','v','m','p','f') AND n.nspname NOT IN "
    "('pg_catalog','information_schema') AND n.nspname !~ '^pg_toast' ORDER BY (n.nspname <> 'public'), n.nspname, "
    "c.relname";
inline constexpr std::string_view sqlite_tables_sql =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' ORDER BY name";
std::vector<Table> mysql_tables(const QueryResult& result, const std::string& database);
std::vector<Table> postgres_tables(const QueryResult& result, const std::string& database);
std::vector<Table> sqlite_tables(const Rows& rows, const std::string& database);
// One statement counting the rows of the first 300 tables that are not views; empty when none.
std::string sqlite_count_sql(const std::vector<Table>& tables);
// Puts the counts of that statement's rows into the tables they name.
void apply_sqlite_counts(std::vector<Table>& tables, const Rows& rows);

// The table list of a database; the failure is the engine's error text.
Task<std::expected<std::vector<Table>, std::string>> read_table_list(DbTarget target, std::string database);
// The database names of a MySQL or PostgreSQL connection, ["main"] for SQLite.
Task<std::expected<std::vector<std::string>, std::string>> read_database_list(DbTarget target);

}  // namespace quarn::dbclient
