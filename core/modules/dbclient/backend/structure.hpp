#pragma once
// What one table looks like (columns, indexes, foreign keys, definition text and the key that
// picks out one row for row edits), read with each engine's own catalog statements through its
// command-line client; on PostgreSQL the definition text comes from pg_dump.
#include <expected>
#include <string>
#include <vector>

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/records.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::dbclient {

using runtime::Task;

// A failure to read the definition text alone is no failure: it is the Structure's ddlError.
Task<std::expected<Structure, std::string>> read_table_structure(DbTarget target, Table table);

// The catalog statements of each road and the reading of their output, for the tests.
std::string mysql_structure_sql(const Table& table);
std::string postgres_structure_sql(const Table& table);
std::vector<std::string> sqlite_structure_statements(const Table& table);
std::string postgres_dump_args(const Table& table);
std::expected<Structure, std::string> mysql_structure(const QueryResult& result);
std::expected<Structure, std::string> postgres_structure(const QueryResult& catalog, const ssh::ExecOutput& dump);
std::expected<Structure, std::string> sqlite_structure(const SqliteRun& run);
// pg_dump's schema text without its comment, SET, set_config and \restrict lines, with runs of
// empty lines shrunk to one.
std::string clean_pg_dump(std::string_view dump);
// Picks the row key and writes each column's key mark from the finished index list.
void finish_structure(Structure& structure);

}  // namespace quarn::dbclient
