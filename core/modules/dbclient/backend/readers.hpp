#pragma once
// Readers of the SQL clients' output: the MySQL client's XML, sqlite3's quote mode, and the error
// text of a MySQL run.
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

// One set per resultset element, in order; malformed output ends the parse with what was read.
std::vector<ResultSet> parse_mysql_xml(std::string_view output);
// UTF-8 (invalid sequences replaced) with the five named entities decoded, "&amp;" last.
std::string decode_xml_text(std::string_view piece);
// Rows of quote mode: 'text' with '' for an apostrophe, bare NULL as none, other bare values as
// printed.
std::vector<Row> parse_sqlite_quote_rows(std::string_view output);
// The MySQL client's standard error from its first "ERROR" line on, else all of it; trimmed.
std::string mysql_error_text(std::string_view stderr_text);

}  // namespace quarn::dbclient
