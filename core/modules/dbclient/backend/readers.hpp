#pragma once
// Readers of the SQL clients' output: the MySQL client's XML, sqlite3's quote mode, psql's marked
// output and the error text of a MySQL run. A one-shot run and a console session read their
// output through the same ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/psql_output.hpp"
#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

// One set per resultset element, in order; malformed output ends the parse with what was read.
std::vector<ResultSet> parse_mysql_xml(std::string_view output);
// UTF-8 (invalid sequences replaced) with the five named entities decoded, "&amp;" last.
std::string decode_xml_text(std::string_view piece);
// Rows of quote mode: 'text' with '' for an apostrophe, bare NULL as none, other bare values as
// printed.
Rows parse_sqlite_quote_rows(std::string_view output);
// Quote mode printed with headers on, as one set: the first row names the columns (NULL as
// "NULL"); none when nothing was printed.
std::optional<ResultSet> parse_sqlite_quote_set(std::string_view output);
// The row count that a run's SQL ends with (ROW_COUNT() under `__qn_affected`): when the last set
// has exactly the `header` of the count's SELECT it is taken off the sets, and its count answered
// when it is one (none for a negative count or NULL).
std::optional<std::int64_t> take_mysql_affected_set(std::vector<ResultSet>& sets,
                                                    const std::vector<std::string>& header);
// psql's output printed with the markers of the run `run_id` (psql_flags): its sets, its message
// lines and the rows its tags say were affected.
QueryResult read_psql_marked_output(std::string_view output, std::string_view run_id);
// A reader of that output as it arrives, and what it read as a result.
PsqlOutputReader psql_marked_reader(std::string_view run_id);
QueryResult psql_query_result(PsqlOutput&& parsed);
// The MySQL client's standard error from its first "ERROR" line on, else all of it; trimmed.
std::string mysql_error_text(std::string_view stderr_text);

}  // namespace quarn::dbclient
