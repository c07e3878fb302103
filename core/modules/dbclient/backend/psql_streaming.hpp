#pragma once
// How psql gets a statement so that its rows stream. psql reads a result through a cursor of its
// own, FETCH_COUNT rows at a time, printing each part as it comes, only for a statement whose
// first word is SELECT or VALUES; any other query it holds whole in the client's memory on the
// server before the first row, so that the cut at the output's bound is never reached. A query
// that a cursor can hold and that begins otherwise (WITH, TABLE) is therefore handed to psql as a
// SELECT of its rows; a SELECT ... INTO, which makes a table and that a cursor refuses ("SELECT
// ... INTO is not allowed here"), runs with the cursor turned off. Everything else goes as written.
#include <string>
#include <string_view>

#include "core/modules/dbclient/statements.hpp"

namespace quarn::dbclient {

// Rows per fetch: what psql holds of a result at once. More rows per fetch measured no faster on
// the server (the round trips are not where the time goes), and a fetch of 1 MB rows already holds
// a gigabyte in psql.
inline constexpr int kPsqlFetchCount = 1000;
// The line that turns the cursor back on after a statement that ran without it: a meta-command,
// so that it leaves psql's ERROR of the statement as it was.
std::string psql_cursor_back();

// The statement as psql is to get it, without its ";".
std::string psql_streamed_statement(const SqlStatement& statement);
// A whole text for one psql run, each statement as psql_streamed_statement gives it. A text that
// needs no change, or that holds a psql meta-command, goes as written.
std::string psql_streamed_script(std::string_view sql);

}  // namespace quarn::dbclient
