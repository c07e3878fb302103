/*
 * Builds, without running it, the command line, standard input and root flag that start mysql,
 * mysqldump, psql or sqlite3 for one connection. Each builder checks that its program exists, adds
 * the login and then the caller's own arguments. A login with a password sends it as the first
 * line of standard input, so the client's own input has to follow that line. Local administrator
 * connections send no password and set the root flag instead. The builders refuse nothing
 * themselves: invocation_refusal has to be asked first.
 */
#include "core/modules/dbclient/backend/invocation.hpp"

#include <algorithm>
#include <cctype>

#include "core/modules/databases/password_input.hpp"
#include "core/modules/dbclient/backend/psql_streaming.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::dbclient {

using text::fill;
using text::shell_single_quote;

namespace {
// Every client started here reads and prints in the C locale (psql's row-count footer and the
// clients' messages are translated otherwise) and talks UTF-8.
constexpr std::string_view pg_env = "env LC_ALL=C PGCLIENTENCODING=UTF8 PGCONNECT_TIMEOUT=8";
}  // namespace

// The braces group the commands in the running shell, so the exit ends the whole script; in a
// subshell the script would go on without the program. 127 is the shell's own status for a command
// not found.
std::string client_missing_snippet(std::string_view label) {
  return fill("{ echo {} >&2; exit 127; }", shell_single_quote(fill("{} is not installed on this server.", label)));
}

// Without a host the client takes the local socket, where root can be let in by its system
// account. An empty user leaves out -u, so the client picks its default name.
std::string mysql_connection_args(const DbConnection& c) {
  if (c.local_admin) return "-u root";
  std::string out = fill("-h {} -P {}", shell_single_quote(c.host), c.port);
  if (!c.user.empty()) out += fill(" -u {}", shell_single_quote(c.user));
  return out;
}

namespace {

// A MySQL / MariaDB program: the shell variable that holds its path and its two names, MariaDB's
// tried first.
struct MysqlProgram {
  std::string_view variable;
  std::string_view mariadb_name;
  std::string_view mysql_name;
  std::string_view label;  // for the sentence when neither is installed
};

// The program found, then started in the C locale with the connection's login; `setup` runs
// between the two, `start` precedes the program ("exec " or nothing), `options` follow its
// character set and `args_after` the login.
CliInvocation mysql_program_invocation(const DbTarget& target, const MysqlProgram& program, std::string_view setup,
                                       std::string_view start, std::string_view options,
                                       std::string_view args_after) {
  const auto& c = target.connection;
  // Must match stdin_text below: the read takes exactly one line, so a read without a password
  // line would swallow the first line meant for the client, and a line without the read would
  // reach the client as input.
  const std::string password_part =
      c.local_admin ? std::string() : databases::password_stdin_part("MYSQL_PWD");
  CliInvocation run;
  run.command = fill(
      "{}{}=$(command -v {} || command -v {}) || {}; {}LC_ALL=C; export LC_ALL; {}\"${}\" "
      "--default-character-set=utf8mb4 {} {}{}",
      password_part, program.variable, program.mariadb_name, program.mysql_name, client_missing_snippet(program.label),
      setup, start, program.variable, options, mysql_connection_args(c), args_after);
  run.stdin_text = c.local_admin ? std::string() : target.password + "\n";
  run.as_root = c.local_admin;
  return run;
}

// The probe in mysql_invocation spells out $B, so this variable name cannot change alone.
constexpr MysqlProgram mysql_client{"B", "mariadb", "mysql", "The mysql / mariadb client"};
constexpr MysqlProgram mysql_dump{"D", "mariadb-dump", "mysqldump", "mysqldump / mariadb-dump"};

}  // namespace

CliInvocation mysql_invocation(const DbTarget& target, const std::optional<std::string>& database,
                               std::string_view args_before, std::string_view args_after, bool probe_hex) {
  // Adds --binary-as-hex only when the client's help lists it, since a client without it would
  // stop at an unknown option. The help run reads /dev/null so that it cannot eat the input
  // waiting for the real client. $X stays unquoted so that an empty value adds no argument.
  const std::string probe =
      probe_hex ? "X=; \"$B\" --help 2>/dev/null </dev/null | grep -q -- --binary-as-hex && X=--binary-as-hex; "
                : "X=; ";
  // The -- keeps a database name beginning with a dash from being read as an option. With a
  // database given, args_after stands behind it too and can no longer carry options.
  const std::string database_part =
      database && !database->empty() ? fill(" -- {}", shell_single_quote(*database)) : std::string();
  return mysql_program_invocation(target, mysql_client, probe, "exec ", fill("--connect-timeout=8 {} $X", args_before),
                                  fill("{}{}", database_part, args_after));
}

CliInvocation mysql_dump_invocation(const DbTarget& target, std::string_view args_before,
                                    std::string_view args_after) {
  return mysql_program_invocation(target, mysql_dump, "", "", args_before, args_after);
}

// An empty request counts as none: requested "" with connection database "shop" gives "shop", and
// with both empty "postgres".
std::string pg_database_or_default(std::string_view connection_database,
                                   const std::optional<std::string>& requested) {
  if (requested && !requested->empty()) return *requested;
  if (!connection_database.empty()) return std::string(connection_database);
  return "postgres";
}

// psql takes a -d value containing = as a connection string, so a database named a=b would be
// misread. Wrapped as dbname='a=b' it stays a name; quotes and backslashes inside get a backslash,
// so o'x becomes dbname='o\'x'.
std::string pg_conninfo_dbname(std::string_view database) {
  std::string out = "dbname='";
  for (char ch : database) {
    if (ch == '\\')
      out += "\\\\";
    else if (ch == '\'')
      out += "\\'";
    else
      out += ch;
  }
  out += "'";
  return out;
}

// The run id makes it unlikely that a value in a row equals a marker; the output must be split
// with the same id that psql_flags was given. The first literal is cut in two because F is a hex
// digit and would be taken into the escape.
PsqlMarkers psql_output_markers(std::string_view run_id) {
  return PsqlMarkers{fill("\x1f" "F{}", run_id), fill("\x1e" "R{}", run_id), fill("\x01" "N{}", run_id)};
}

std::string psql_flags(std::string_view connection_database, const std::optional<std::string>& requested,
                       std::string_view run_id, bool stop_on_error) {
  const auto markers = psql_output_markers(run_id);
  // FETCH_COUNT: psql reads a result through a cursor and prints each part as it comes; without
  // it psql holds the whole result in the server's memory before the first row, and a cut at the
  // output's bound would never be reached (core/modules/dbclient/backend/psql_streaming).
  return fill("-X -A -F {} -R {} -P null={} -P footer=on -v FETCH_COUNT={} -v ON_ERROR_STOP={} -d {}",
              shell_single_quote(markers.field_separator), shell_single_quote(markers.record_separator + "\n"),
              shell_single_quote(markers.null_marker), kPsqlFetchCount, stop_on_error ? 1 : 0,
              shell_single_quote(pg_conninfo_dbname(pg_database_or_default(connection_database, requested))));
}

CliInvocation psql_invocation(const DbTarget& target, std::string_view program, std::string_view args_before,
                              std::string_view args_after, std::string_view trailing) {
  const auto& c = target.connection;
  const std::string missing =
      fill("command -v {} >/dev/null 2>&1 || {}; ", program, client_missing_snippet(program));
  const std::string trailing_part = trailing.empty() ? std::string() : fill("; {}", trailing);
  // exec replaces the shell, so a trailing part would never run after it. Without exec the
  // trailing part finds the client's status in $?.
  const std::string exec_word = trailing.empty() ? "exec " : "";
  CliInvocation run;
  if (c.local_admin) {
    const std::string inner = fill("{} {} {} -p {}", pg_env, program, args_before, c.port);
    // The cd leaves a folder that postgres may not be allowed to enter. args_after stays outside
    // the quoted inner command, so a redirection in it is opened by the root shell and not by
    // postgres.
    run.command = fill(
        "cd /; {}if command -v runuser >/dev/null 2>&1; then runuser -u postgres -- {}{}; else su -s /bin/sh "
        "postgres -c {}{}; fi{}",
        missing, inner, args_after, shell_single_quote(inner), args_after, trailing_part);
    run.as_root = true;
    return run;
  }
  std::string connection = fill("-h {} -p {}", shell_single_quote(c.host), c.port);
  if (!c.user.empty()) connection += fill(" -U {}", shell_single_quote(c.user));
  // The password is read before anything else can touch standard input. With -w psql fails when
  // the password is missing or wrong instead of waiting at a prompt.
  run.command = fill("{}{}{}{} {} {} -w {}{}{}", databases::password_stdin_part("PGPASSWORD"), missing, exec_word,
                     pg_env, program, args_before, connection, args_after, trailing_part);
  run.stdin_text = target.password + "\n";
  return run;
}

CliInvocation psql_console_invocation(const DbTarget& target, std::string_view flags) {
  CliInvocation run = psql_invocation(target, "psql", flags, "", "");
  // A refused ulimit (a shell without -v) leaves psql as it was rather than failing the run.
  const std::string most = std::to_string(kPsqlMemoryBoundKib);
  // Takes half of MemTotal in KiB, for example 1048576 gives 524288, capped at the bound; an empty
  // or non-numeric reading uses the bound itself. The limit is set before the client starts
  // because processes inherit it from the shell. Nothing in this prefix reads standard input, so
  // the password is still its first line.
  run.command = "qn_kib=$(awk '/^MemTotal:/ { print int($2 / 2) }' /proc/meminfo 2>/dev/null); case $qn_kib in "
                "''|*[!0-9]*) qn_kib=" + most + ";; esac; [ \"$qn_kib\" -le " + most + " ] || qn_kib=" + most +
                "; ulimit -v \"$qn_kib\" 2>/dev/null; " + run.command;
  return run;
}

std::optional<std::string> psql_memory_note(std::string_view text) {
  // Matches psql's English message, which the C locale set in pg_env keeps untranslated.
  if (text.find("out of memory for query result") == std::string_view::npos) return std::nullopt;
  return "psql ran out of the memory it may take on the server (half the server's memory, at most 2 GB) while it "
         "held the whole result of a statement whose rows it cannot stream (a RETURNING list, a data-modifying "
         "WITH, a meta-command's output), so its rows are not shown; the statement itself may have run. Return "
         "fewer or smaller rows.";
}

CliInvocation sqlite_invocation(const DbTarget& target, std::string_view flags, std::string_view args_after,
                                std::string_view trailing) {
  const auto& c = target.connection;
  const std::string file = shell_single_quote(c.file_path);
  const std::string trailing_part = trailing.empty() ? std::string() : fill("; {}", trailing);
  CliInvocation run;
  // sqlite3 would create an empty database for a path that does not exist, so the file is tested
  // first and its absence ends with status 2, apart from 127 for a missing client.
  run.command = fill(
      "command -v sqlite3 >/dev/null 2>&1 || {}; [ -f {} ] || { echo {} >&2; exit 2; }; LC_ALL=C; export LC_ALL; "
      "{}sqlite3 {} {}{}{}",
      client_missing_snippet("sqlite3"), file, shell_single_quote(fill("No such database file: {}", c.file_path)),
      trailing.empty() ? "exec " : "", flags, file, args_after, trailing_part);
  run.as_root = c.local_admin;
  return run;
}

std::string explain_sudo_failure(std::string_view error, bool as_root) {
  // Without root no sudo was asked for, so the advice would mislead. The lower-case copy serves
  // only the search; the answer keeps the error as it came.
  if (!as_root) return std::string(error);
  std::string lower(error);
  std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (lower.find("sudo:") != std::string::npos || lower.find("a password is required") != std::string::npos ||
      lower.find("not in the sudoers") != std::string::npos)
    return fill(
        "{}\nThis connection needs root on the server. Log in as root or as a user with sudo rights; a "
        "login with a key or the SSH agent can also save its sudo password in the server's settings.",
        error);
  return std::string(error);
}

std::optional<std::string> check_password_line(std::string_view password) {
  return databases::check_password_input(password);
}

std::optional<std::string> check_sqlite_path(std::string_view path) {
  // The leading slash also keeps the path from being read as an sqlite3 option. Whether the file
  // exists is tested on the server by the command of sqlite_invocation.
  if (path.starts_with("/")) return std::nullopt;
  return "Enter the absolute path of the database file on the server.";
}

std::optional<std::string> invocation_refusal(const DbTarget& target) {
  const auto& c = target.connection;
  // SQLite comes first because its command never sends a password, even without local_admin; what
  // matters there is the path.
  if (c.engine == DbEngine::sqlite) return check_sqlite_path(c.file_path);
  if (c.local_admin) return std::nullopt;
  return check_password_line(target.password);
}

}  // namespace quarn::dbclient
