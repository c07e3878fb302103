#pragma once
// Running SQL once, without a session: the engine's client is started over the server's session
// with the statements on standard input, the output is cut apart by the run's markers and read
// into a QueryResult. Every failure ends in the result's error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/psql_output.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::dbclient {

using runtime::Task;

// The query console's one-shot runs answer the rows that fit in this much of the client's output,
// with a message that the result was cut there, and the client is ended: the page shows 1000 rows
// of a set, and a 100,000-row result of six columns is some 7 MB from psql.
inline constexpr ssh::OutputBound kConsoleOutputBound{64, true};

// What a run answers when its connection closed under it (a disconnect, the program's quit): the
// client was ended on the server first, or that could not be confirmed.
inline constexpr std::string_view kEndedWithConnectionText =
    "The connection to the server was closed, and the statement was stopped on the server.";
inline constexpr std::string_view kLeftRunningText =
    "The connection to the server was closed, but the statement could not be confirmed stopped: it may still be "
    "running on the server.";

// "The result was cut at N MB: only the rows read up to there are shown, and the query was stopped."
std::string result_cut_text(ssh::OutputBound bound);

// The invocation's stdin (the password line) followed by the caller's input; a failed run's
// standard error gets the sudo hint for root runs.
Task<ssh::ExecOutput> run_client_invocation(const DbTarget& target, CliInvocation invocation,
                                            std::chrono::seconds limit, std::string input,
                                            ssh::OutputBound bound = {});

// The same, with the client's standard output handed to `out` as it arrives instead of kept; the
// bound holds for its standard error.
Task<ssh::ExecOutput> run_client_invocation_streamed(const DbTarget& target, CliInvocation invocation,
                                                     std::chrono::seconds limit, std::string input,
                                                     ssh::StdoutSink out, ssh::OutputBound bound = {});

struct SqliteRun {
  std::optional<std::int64_t> affected;
  std::vector<std::optional<ResultSet>> sets;  // one per statement that ran
  std::optional<std::string> error;
  bool cut = false;  // the output was cut at its bound: the last set ends at the last whole row
};

Task<SqliteRun> sqlite_run_sql(const DbTarget& target, std::vector<std::string> statements,
                               std::chrono::seconds limit, ssh::OutputBound bound = {});

// Past the bound the run fails with the exec layer's sentence, unless the bound keeps what fits:
// the result then holds the rows read up to it, with `result_cut_text` among its messages.
Task<QueryResult> dbclient_backend_run_sql(const DbTarget& target, std::string sql,
                                           std::optional<std::string> database,
                                           std::optional<std::uint32_t> row_limit, std::chrono::seconds limit,
                                           ssh::OutputBound bound = {});

// None when the database answered.
Task<std::optional<std::string>> dbclient_ping_query(const DbTarget& target);

// The pure halves of the runs, for their tests: the input sent and the reading of the output.
std::string mysql_run_input(std::string_view sql, std::optional<std::uint32_t> row_limit);
QueryResult read_mysql_run(const ssh::ExecOutput& output);
QueryResult read_psql_run(const ssh::ExecOutput& output, std::string_view run_id);
// The same for a run whose standard output was read as it came: `read` is what it gave, and the
// failure or the messages come from `output`.
QueryResult read_psql_run(QueryResult read, const ssh::ExecOutput& output);
// Hands psql's standard output to `reader` as it arrives, up to the bound: past it the sink refuses
// more, which ends the run, after `reader` got what fits when the bound keeps it; `over` is set.
ssh::StdoutSink psql_bounded_sink(PsqlOutputReader& reader, ssh::OutputBound bound, bool& over);
std::string sqlite_run_input(const std::vector<std::string>& statements, std::string_view marker);
SqliteRun read_sqlite_run(const ssh::ExecOutput& output, std::size_t statement_count, std::string_view marker);

}  // namespace quarn::dbclient
