#pragma once
// Every SQL text the client writes for the user is assembled here: literals and identifiers as
// each engine's client reads them, cell values by column type, WHERE, ORDER BY, row keys and
// INSERT statements.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/records.hpp"

namespace quarn::dbclient {

std::string quote_sql_literal(DbEngine engine, std::string_view text);
std::string quote_sql_identifier(DbEngine engine, std::string_view name);
std::string qualified_table_name(DbEngine engine, const Table& table);
std::string table_display_name(const Table& table);
std::string sql_cell_literal(DbEngine engine, const std::optional<std::string>& value, std::string_view type);
std::string where_clause(DbEngine engine, const std::vector<Filter>& filters, std::string_view raw,
                         const std::optional<Structure>& structure);
std::string order_by_clause(DbEngine engine, const std::vector<SortItem>& order);
std::string row_key_condition(DbEngine engine, const std::vector<CellValue>& key);
std::string insert_statement(DbEngine engine, const Table& table, const std::vector<CellValue>& cells);

}  // namespace quarn::dbclient
