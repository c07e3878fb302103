#pragma once
// The table browser's request for a page of rows (table, structure, filters, raw condition, sort
// and page number), the SQL of a page, of its count and of an export of every matching row, the
// reading of the count and the text of an export.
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

// The text of an export, written a batch of rows at a time as they arrive: CSV, or one INSERT
// statement per row, each ended by ";" and a line feed. The CSV header line goes ahead of the
// first batch whose columns are known; a set whose columns never became known ends with the empty
// header line.
class RowExportWriter {
 public:
  RowExportWriter(DbEngine engine, const PageQuery& query, bool as_sql);
  std::string text(const ResultSet& batch, bool columns_known);
  std::string end();
  std::uint64_t rows() const { return rows_; }

 private:
  DbEngine engine_;
  const PageQuery& query_;
  bool as_sql_;
  bool headed_ = false;
  std::uint64_t rows_ = 0;
};

}  // namespace quarn::dbclient
