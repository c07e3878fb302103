#pragma once
// The CSV dialect of the client (an empty unquoted field is NULL, "" is the empty text; records end
// with CRLF when written, with LF, CRLF or CR when read) and the export text of a result.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

std::string csv_field(Cell value);
// The header line and the lines of rows that make up csv_document.
std::string csv_header(const std::vector<std::string>& columns);
std::string csv_rows(const Rows& rows);
std::string csv_document(const std::vector<std::string>& columns, const Rows& rows);
std::vector<Row> parse_csv(std::string_view text);
// CSV, or one INSERT INTO "query_result" statement per row when as_sql is set.
std::string result_rows_to_text(DbEngine engine, const std::vector<std::string>& columns,
                                 const Rows& rows, bool as_sql);

}  // namespace quarn::dbclient
