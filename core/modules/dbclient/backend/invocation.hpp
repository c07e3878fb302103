#pragma once
// The one-line scripts that start an engine's command-line client on the server: the password
// goes first on standard input (read into QN_PW, exported to the client only), every value is
// shell-quoted, and a missing client ends the script with status 127 and a sentence.
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/dbclient/connection.hpp"

namespace quarn::dbclient {

struct CliInvocation {
  std::string command;
  std::string stdin_text;  // the password line, or empty
  bool as_root = false;
};

struct PsqlMarkers {
  std::string field_separator;
  std::string record_separator;  // without the line feed that psql prints after it
  std::string null_marker;
};

std::string client_missing_snippet(std::string_view label);
std::string mysql_connection_args(const DbConnection& connection);
CliInvocation mysql_invocation(const DbTarget& target, const std::optional<std::string>& database,
                               std::string_view args_before, std::string_view args_after, bool probe_hex);
// mysqldump / mariadb-dump with the same login and start; not exec'd, so that `args_after` may go
// on after it.
CliInvocation mysql_dump_invocation(const DbTarget& target, std::string_view args_before,
                                    std::string_view args_after);
std::string pg_database_or_default(std::string_view connection_database,
                                   const std::optional<std::string>& requested);
std::string pg_conninfo_dbname(std::string_view database);
PsqlMarkers psql_output_markers(std::string_view run_id);
std::string psql_flags(std::string_view connection_database, const std::optional<std::string>& requested,
                       std::string_view run_id, bool stop_on_error);
CliInvocation psql_invocation(const DbTarget& target, std::string_view program, std::string_view args_before,
                              std::string_view args_after, std::string_view trailing);
// psql for the console and the row export: `psql_invocation` of psql with the flags, under a bound
// on its memory on the server (`ulimit -v`: half the server's memory, at most kPsqlMemoryBoundKib).
// psql streams what its cursor takes; a result no cursor takes (a RETURNING list, a data-modifying
// WITH, a meta-command's output) it holds whole, and the bound ends it with libpq's "out of memory
// for query result" instead of letting it grow.
inline constexpr long kPsqlMemoryBoundKib = 2L * 1024 * 1024;
CliInvocation psql_console_invocation(const DbTarget& target, std::string_view flags);
// The sentence for psql's own out-of-memory message under that bound; none for other text (the
// server's own "out of memory" errors among them).
std::optional<std::string> psql_memory_note(std::string_view text);
CliInvocation sqlite_invocation(const DbTarget& target, std::string_view flags, std::string_view args_after,
                                std::string_view trailing);
std::string explain_sudo_failure(std::string_view error, bool as_root);

// A password that would spill into the client's input (a line feed, a carriage return or NUL)
// gets this sentence; none when it can travel as the first input line.
std::optional<std::string> check_password_line(std::string_view password);
// A SQLite file path that does not begin with "/" gets this sentence.
std::optional<std::string> check_sqlite_path(std::string_view path);
// Why a client must not be started for this target at all: a password that cannot travel as the
// first input line, or a SQLite path that sqlite3 could read as an option. None when it may run.
std::optional<std::string> invocation_refusal(const DbTarget& target);

}  // namespace quarn::dbclient
