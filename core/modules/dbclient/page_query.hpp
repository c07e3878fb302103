#pragma once
// The table browser's request for a page of rows (table, structure, filters, raw condition, sort
// and page number), the SQL of a page, of its count and of an export of every matching row, and
// the reading of the count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/fields.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/records.hpp"
#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

inline constexpr std::uint64_t page_size = 100;

struct PageQuery {
  Table table;
  std::optional<Structure> structure;
  std::vector<Filter> filters;
  std::string raw;
  std::vector<SortItem> order;
  std::uint64_t page = 0;
};

// Only `table` is required; unknown keys are ignored.
json::Status decode(const json::Document& value, PageQuery& out);

// The query's order, else the row key ascending, else none.
std::vector<SortItem> effective_sort_order(const PageQuery& query);

struct PageSql {
  std::string page;
  std::string count;
};
PageSql page_sql(DbEngine engine, const PageQuery& query);
// Every matching row in the browser's order; the page number plays no part.
std::string export_sql(DbEngine engine, const PageQuery& query);

// The first cell of the first row of the first set as a signed 64-bit number, else none.
std::optional<std::int64_t> count_total(const QueryResult& count);

// CSV of the set, or one INSERT statement per row, each ended by ";" and a line feed.
std::string export_rows_text(DbEngine engine, const PageQuery& query, const ResultSet& set, bool as_sql);

}  // namespace quarn::dbclient
