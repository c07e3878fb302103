/*
 * Builds the command and standard input that run SQL or a mongosh function body as an engine's
 * administrator, then turns the finished run into output or an error sentence. Nothing is run
 * here: an AdminInvocation carries the command, its input, its time limit and whether it needs
 * sudo, and the resulting ExecOutput goes to read_admin_outcome. With a sign-in the client logs in
 * without sudo; without one, MySQL and PostgreSQL use the local superuser through sudo, while
 * mongosh connects unauthenticated. The halves depend on each other: the markers mongosh_program
 * prints and psql's stop on error decide the outcome, and is_authentication_failure matches the
 * error text that results.
 */
#include "core/modules/databases/admin_runner.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/json/strict_reader.hpp"
#include "core/modules/databases/password_input.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::databases {

namespace {

using text::fill;
using text::shell_single_quote;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Keeps the lines that name an error, sudo's own included, and drops warnings around them. When
// none qualifies, the last line stands in, as clients tend to end with the reason.
std::string mysql_message(std::string_view stderr_text) {
  const auto lines = lines_of(stderr_text);
  std::vector<std::string> picked;
  for (auto line : lines)
    if (line.starts_with("ERROR") || line.find("Got error") != std::string_view::npos ||
        line.starts_with("sudo:"))
      picked.emplace_back(line);
  if (!picked.empty()) return join(picked, "\n");
  return lines.empty() ? std::string() : std::string(lines.back());
}

// Reduces psql's stderr to its messages: the quoted statement, its caret and the script position
// go. "psql:<stdin>:3: ERROR:  x" becomes "ERROR:  x", and "psql: error: y" becomes "error: y", a
// form without_client_prefix must therefore accept too.
std::string psql_message(std::string_view stderr_text) {
  static const RE2 prefix(R"(^psql:(<stdin>:\d+:)? )");
  std::vector<std::string> kept;
  bool after_line_line = false;
  for (auto line : lines_of(stderr_text)) {
    const bool was_after = after_line_line;
    after_line_line = false;
    if (line.starts_with("LINE ")) {
      after_line_line = true;
      continue;
    }
    // Only the line straight after a "LINE " line can be its caret; a line there that does not
    // start with "^" is kept as a message.
    if (was_after) {
      std::string_view rest = line;
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
      if (rest.starts_with("^")) continue;
    }
    if (line.find("could not change directory") != std::string_view::npos) continue;
    std::string cleaned(line);
    RE2::Replace(&cleaned, prefix, "");
    // Compared after the prefix is cut, so the same message from two script positions appears
    // once.
    if (std::ranges::find(kept, cleaned) == kept.end()) kept.push_back(std::move(cleaned));
  }
  return join(kept, "\n");
}

json::Document json_or_null(std::string_view text) {
  auto parsed = json::read_document(text);
  return parsed ? std::move(*parsed) : json::Document(nullptr);
}

}  // namespace

// Runs a shell command as the postgres system user, through su where runuser is missing. It
// changes to "/" first because that user may have no access to the login's current folder. The
// inner text is quoted as one word, so quotes already inside it survive the second shell.
std::string as_postgres_user(std::string_view inner) {
  const std::string quoted = shell_single_quote(inner);
  return fill(
      "cd / && if command -v runuser >/dev/null 2>&1; then runuser -u postgres -- sh -c {}; else su postgres -s /bin/sh -c {}; fi",
      quoted, quoted);
}

AdminInvocation mysql_admin_invocation(const DbEngineRecord& record, const std::optional<SignIn>& sign_in,
                                       std::string_view script, const std::optional<std::string>& database,
                                       std::chrono::seconds limit, bool force) {
  const std::string client = record.client.empty() ? "mysql" : record.client;
  const std::string options = fill("--batch --skip-column-names --default-character-set=utf8mb4{}",
                                   force ? " --force" : "");
  // The "--" keeps a database name that starts with "-" from being read as an option.
  const std::string database_part = database ? " -- " + shell_single_quote(*database) : "";
  // The mode is set ahead of the script, so the server's default does not decide how the script's
  // SQL is parsed.
  const std::string statements = fill("SET SESSION sql_mode='';\n{}\n", script);
  AdminInvocation run;
  run.limit = limit;
  if (sign_in) {
    run.command = fill("{}LC_ALL=C {} -u {} {}{}", password_stdin_part("MYSQL_PWD"), client,
                       shell_single_quote(sign_in->user), options, database_part);
    // The password is the first line of standard input, which keeps it out of the command text;
    // the SQL must follow it directly. The socket branch sends no such line, as the client would
    // take it for SQL.
    run.stdin_text = fill("{}\n{}", sign_in->password, statements);
    run.sudo = false;
  } else {
    run.command = fill("LC_ALL=C {} --protocol=socket -u root {}{}", client, options, database_part);
    run.stdin_text = statements;
    run.sudo = true;
  }
  return run;
}

AdminInvocation psql_admin_invocation(const DbEngineRecord& record, const std::optional<SignIn>& sign_in,
                                      std::string_view script, const std::optional<std::string>& database,
                                      std::chrono::seconds limit) {
  // ON_ERROR_STOP makes psql exit non-zero at the first failed statement; without it a failed
  // script could exit 0 and read_admin_outcome would report success. -X skips psqlrc files, and -A
  // with -t leaves bare rows.
  constexpr std::string_view flags = "-X -q -A -t -v ON_ERROR_STOP=1";
  const std::string statements = fill("SET standard_conforming_strings = on;\n{}\n", script);
  // Passed as PGDATABASE instead of an argument, since libpq would read an argument holding "=" as
  // a connection string.
  const std::string db = shell_single_quote(database ? *database : std::string("postgres"));
  AdminInvocation run;
  run.limit = limit;
  if (sign_in) {
    // -w makes a missing password fail at once instead of waiting at a prompt.
    run.command = fill(
        "{}LC_ALL=C PGDATABASE={} psql -h 127.0.0.1 -p {} -U {} -w {}", password_stdin_part("PGPASSWORD"), db, record.port, shell_single_quote(sign_in->user), flags);
    run.stdin_text = fill("{}\n{}", sign_in->password, statements);
    run.sudo = false;
  } else {
    run.command = as_postgres_user(fill("LC_ALL=C PGDATABASE={} psql -p {} {}", db, record.port, flags));
    run.stdin_text = statements;
    run.sudo = true;
  }
  return run;
}

// Writes the whole program as one line, so that mongosh, reading a pipe, evaluates it as one
// input. The body "const a = 1;" and "return a;" on two lines becomes "const a = 1; return a;". A
// body therefore needs explicit semicolons and no "//" comments, which would swallow the rest.
// Signing in happens inside the try, so a refusal is also printed behind the error marker.
std::string mongosh_program(const std::optional<SignIn>& sign_in, std::string_view body) {
  std::string auth;
  if (sign_in)
    auth = fill("db.getSiblingDB(\"admin\").auth({}, {}); ", js_string_literal(sign_in->user),
                js_string_literal(sign_in->password));
  std::vector<std::string> pieces;
  for (auto line : lines_of(body)) pieces.emplace_back(trim_space(line));
  return "try { " + auth + "const __r = (function() { " + join(pieces, " ") + " })(); print(" +
         js_string_literal("@@QUARN_OK ") +
         " + EJSON.stringify(__r === undefined ? null : __r)); } catch (e) { print(" +
         js_string_literal("@@QUARN_ERR ") +
         " + (e.codeName ? e.codeName + \": \" : \"\") + e.message); }\n";
}

AdminInvocation mongosh_admin_invocation(const DbEngineRecord& record, const std::optional<SignIn>& sign_in,
                                         std::string_view body, std::chrono::seconds limit) {
  const std::string client = record.client.empty() ? "mongosh" : record.client;
  const std::string address = fill(
      "mongodb://127.0.0.1:{}/admin?directConnection=true&serverSelectionTimeoutMS=8000", record.port);
  AdminInvocation run;
  run.command = fill("{} --quiet --norc {}", client, shell_single_quote(address));
  run.stdin_text = mongosh_program(sign_in, body);
  // A floor, not a cap: a limit of 10 seconds becomes 40, one of 60 stays. It leaves room for the
  // 8 second server selection in the address, so mongosh can report an unreachable server itself.
  run.limit = std::max(limit, std::chrono::seconds(40));
  run.sudo = false;
  return run;
}

// For MongoDB the first marker line decides and the exit code is not consulted; without a marker
// the run counts as failed, even at exit code 0. The other engines go by the exit code, and stderr
// is ignored on success.
std::expected<DbAdminOutput, std::string> read_admin_outcome(DbServerEngine engine,
                                                             const ssh::ExecOutput& output) {
  if (engine == DbServerEngine::mongo) {
    constexpr std::string_view ok = "@@QUARN_OK ";
    constexpr std::string_view err = "@@QUARN_ERR ";
    for (auto line : lines_of(output.stdout_text)) {
      // The program's print starts its line, after mongosh's prompts ("admin> ") when it reads a
      // pipe; a marker inside the printed text (a name in an error) is not one.
      static const RE2 prompts(R"(^(?:[^ ]*> )*)");
      re2::StringPiece rest(line.data(), line.size());
      RE2::Consume(&rest, prompts);
      const std::string_view printed(rest.data(), rest.size());
      // "admin> @@QUARN_OK 5" gives the JSON value 5. A payload that does not parse still counts
      // as success, with a null value.
      if (printed.starts_with(ok)) return DbAdminOutput{output.stdout_text, json_or_null(printed.substr(ok.size()))};
      if (printed.starts_with(err)) return std::unexpected(std::string(printed.substr(err.size())));
    }
    if (auto e = trim_space(output.stderr_text); !e.empty()) return std::unexpected(std::string(e));
    if (auto o = trim_space(output.stdout_text); !o.empty()) return std::unexpected(std::string(o));
    return std::unexpected(ssh::exec_output_error_text(output));
  }
  if (output.exit_code == 0) return DbAdminOutput{output.stdout_text, json::Document(nullptr)};
  const std::string_view stderr_text = trim_space(output.stderr_text);
  if (stderr_text.empty()) return std::unexpected(ssh::exec_output_error_text(output));
  if (engine == DbServerEngine::postgres) return std::unexpected(psql_message(stderr_text));
  return std::unexpected(mysql_message(stderr_text));
}

namespace {

// Lowers only the text, so the prefix must already be in lower case.
bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// libpq's own words of a refused connection: "FATAL:  …" at the start of a line or after the
// "connection to server … failed: " that names the server, and fe_sendauth's there.
std::string_view without_client_prefix(std::string_view line) {
  for (std::string_view prefix : {"psql: error: ", "psql: ", "error: "})
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  return line;
}

// libpq's line of one connection attempt that failed.
bool postgres_attempt_line(std::string_view line) {
  line = without_client_prefix(line);
  return line.starts_with("connection to server ") && line.find(" failed: ") != std::string_view::npos;
}

bool postgres_refused_line(std::string_view line) {
  line = without_client_prefix(line);
  if (line.starts_with("connection to server ")) {
    const auto failed = line.find(" failed: ");
    if (failed == std::string_view::npos) return false;
    // Skips the 9 characters of " failed: ", so a line ending in "failed: FATAL:  password
    // authentication failed" goes on from "FATAL:". The 8 removed below are "FATAL:" and its two
    // spaces.
    line.remove_prefix(failed + 9);
  }
  if (line.starts_with("fe_sendauth: no password supplied")) return true;
  if (!line.starts_with("FATAL:  ")) return false;
  line.remove_prefix(8);
  for (std::string_view words : {"password authentication failed", "peer authentication failed",
                                 "ident authentication failed", "no pg_hba.conf entry", "role \""})
    if (starts_with_lower(line, words)) return true;
  return false;
}

}  // namespace

// Judged from the client's first error line alone, where each client writes a refused sign-in (the
// error code at the start of the line, libpq's FATAL, MongoDB's code name), never from words
// anywhere: the lines after it quote names (a DETAIL naming a database), and a name may hold a line
// break and a whole refusal after it. libpq's further lines of the same refusal are its other
// connection attempts, each a "connection to server … failed:" line after a first one.
bool is_authentication_failure(DbServerEngine engine, std::string_view message) {
  static const RE2 mysql_refused(R"(^(ERROR (1045|1698) \(|\S+: Got error: (1045|1698)\b))");
  std::vector<std::string_view> lines;
  for (auto line : lines_of(message))
    if (!trim_space(line).empty()) lines.push_back(line);
  if (lines.empty()) return false;
  const std::string_view first = lines.front();
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      return RE2::PartialMatch(re2::StringPiece(first.data(), first.size()), mysql_refused);
    case DbServerEngine::postgres: {
      if (postgres_refused_line(first)) return true;
      // A first attempt may fail for another reason, such as a refused TCP connection on one
      // address, and the next be turned away by the server. Only an unbroken run of attempt lines
      // is searched; the first other line ends it.
      if (!postgres_attempt_line(first)) return false;
      for (std::size_t i = 1; i < lines.size() && lines[i].starts_with("connection to server "); ++i)
        if (postgres_refused_line(lines[i])) return true;
      return false;
    }
    case DbServerEngine::mongo:
      // The first two forms are what mongosh_program prints, the code name and a colon; the others
      // are errors written by mongosh itself.
      for (std::string_view code : {"AuthenticationFailed:", "Unauthorized:", "MongoServerError: Authentication failed",
                                    "MongoServerError[AuthenticationFailed]", "MongoServerError[Unauthorized]"})
        if (first.starts_with(code)) return true;
      return false;
    case DbServerEngine::redis: return false;
  }
  return false;
}

}  // namespace quarn::databases
