/*
 * Turns a browsing request into SELECT texts and query results into export text. The page, count
 * and export statements share one FROM and WHERE part, so the count covers the same rows that the
 * pages and the export walk through. An export is fed to the writer batch by batch through text(),
 * and end() is called once after the last batch.
 */
#include "core/modules/dbclient/page_query.hpp"

#include <algorithm>

#include "core/modules/dbclient/csv.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "core/text/fill.hpp"

namespace quarn::dbclient {

namespace {

// 100 times the page, written out: no page number can overflow the offset.
std::string offset_text(std::uint64_t page) { return page == 0 ? "0" : std::to_string(page) + "00"; }

std::string from_where(DbEngine engine, const PageQuery& q) {
  return qualified_table_name(engine, q.table) + where_clause(engine, q.filters, q.raw, q.structure);
}

}  // namespace

// Reads into a local record first, so `out` keeps its old value when decoding fails.
json::Status decode(const json::Document& value, PageQuery& out) {
  PageQuery q;
  json::RecordReader reader("struct PageQuery");
  reader.required("table", q.table)
      .field("structure", q.structure)
      .field("filters", q.filters)
      .field("raw", q.raw)
      .field("order", q.order)
      .field("page", q.page);
  if (auto done = reader.read(value, nullptr); !done) return done;
  out = std::move(q);
  return {};
}

std::vector<SortItem> effective_sort_order(const PageQuery& q) {
  if (!q.order.empty()) return q.order;
  std::vector<SortItem> order;
  // Without a key in the structure the list stays empty, and the row order is then left to the
  // engine.
  if (q.structure && q.structure->row_key)
    for (const auto& column : *q.structure->row_key) order.push_back({column, true});
  return order;
}

PageSql page_sql(DbEngine engine, const PageQuery& q) {
  const std::string source = from_where(engine, q);
  // Pages count from zero: page 3 gives LIMIT 100 OFFSET 300. The two zeros appended by
  // offset_text match page_size, so both must change together.
  return {text::fill("SELECT * FROM {}{} LIMIT {} OFFSET {}", source, order_by_clause(engine, effective_sort_order(q)),
                     page_size, offset_text(q.page)),
          text::fill("SELECT COUNT(*) FROM {}", source)};
}

std::string export_sql(DbEngine engine, const PageQuery& q) {
  return text::fill("SELECT * FROM {}{}", from_where(engine, q), order_by_clause(engine, effective_sort_order(q)));
}

std::optional<std::int64_t> count_total(const QueryResult& count) {
  // front() on an empty vector is undefined, so each level is checked before the next is entered.
  if (count.sets.empty() || count.sets.front().rows.empty() || count.sets.front().rows.front().empty())
    return std::nullopt;
  const auto& cell = count.sets.front().rows.front().front();
  if (!cell) return std::nullopt;
  return parse_i64_text(*cell);
}

// The query is held by reference and must outlive the writer.
RowExportWriter::RowExportWriter(DbEngine engine, const PageQuery& query, bool as_sql)
    : engine_(engine), query_(query), as_sql_(as_sql) {}

std::string RowExportWriter::text(const ResultSet& batch, bool columns_known) {
  std::string out;
  if (!as_sql_ && columns_known && !headed_) out = csv_header(batch.columns);
  headed_ = headed_ || columns_known;
  rows_ += batch.rows.size();
  if (!as_sql_) return out + csv_rows(batch.rows);
  // The type of each column, looked up once for the batch.
  std::vector<std::string> types(batch.columns.size());
  // A column the structure does not list, or a missing structure, leaves the type empty.
  if (query_.structure)
    for (std::size_t i = 0; i < batch.columns.size(); ++i)
      for (const auto& column : query_.structure->columns)
        if (column.name == batch.columns[i]) {
          types[i] = column.type;
          break;
        }
  for (const auto& row : batch.rows) {
    std::vector<CellValue> cells;
    // A row may be shorter or longer than the column list; only cells that have a column name are
    // written.
    const auto n = std::min(batch.columns.size(), row.size());
    for (std::size_t i = 0; i < n; ++i) cells.push_back({batch.columns[i], types[i], owned(row[i])});
    out += insert_statement(engine_, query_.table, cells);
    out += ";\n";
  }
  return out;
}

// SQL needs no closing text, and CSV gets the empty header only if none was written before.
std::string RowExportWriter::end() { return as_sql_ || headed_ ? std::string() : csv_header({}); }

}  // namespace quarn::dbclient
