#include "core/modules/dbclient/backend/runner.hpp"

#include "core/modules/dbclient/backend/psql_streaming.hpp"
#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/statements.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/run_ends.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/tree_stop.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/lines.hpp"

namespace quarn::dbclient {

using text::fill;

namespace {

// The lines of an error text that has been trimmed, as messages.
std::vector<std::string> message_lines(std::string_view trimmed) {
  std::vector<std::string> out;
  for (auto line : text::split_lines(trimmed)) out.emplace_back(line);
  return out;
}

// The client's own words come first; the SSH layer's description of the run is used when the
// client left no error text.
std::string failure_text(const ssh::ExecOutput& output, std::string_view error_text) {
  if (!error_text.empty()) return std::string(error_text);
  return ssh::exec_output_error_text(output);
}

QueryResult not_sql() {
  QueryResult result;
  result.error = "Not a SQL engine.";
  return result;
}

}  // namespace

namespace {

// Kept alive by the caller: target.
Task<ssh::ExecOutput> run_invocation(const DbTarget& target, CliInvocation invocation, std::chrono::seconds limit,
                                     std::string input, ssh::OutputBound bound, ssh::StdoutSink out) {
  if (!target.session) co_return ssh::ExecOutput{"", "Could not open a channel: no session", -1};
  if (auto refused = invocation_refusal(target)) co_return ssh::ExecOutput{"", *refused, -1};
  // The client runs below a shell of a tag of its own, registered on the connection: a disconnect
  // or the program's quit ends it on the server by that tag, while a time limit or a cut still
  // ends it by the exec layer's. It is not the last command, so that it does not replace the exec
  // layer's tagged shell.
  const std::string tag = ssh::new_run_tag();
  std::string command =
      text::fill("env QUARN_RUN_TAG={} sh -c {}; exit", tag, text::shell_single_quote(invocation.command));
  ssh::EndingRunGuard registered(target.session, tag, invocation.as_root);
  std::string stdin_bytes = invocation.stdin_text + input;
  ssh::ExecOutput output;
  if (out) {
    auto run = ssh::ssh_exec_collect_streamed(*target.session, std::move(command), std::move(stdin_bytes), limit,
                                              invocation.as_root, std::move(out), bound);
    output = co_await std::move(run);
  } else {
    auto run = ssh::ssh_exec_collect(*target.session, std::move(command), std::move(stdin_bytes), limit,
                                     invocation.as_root, bound);
    output = co_await std::move(run);
  }
  auto asking = registered.ended_with_connection();
  if (auto gone = co_await std::move(asking)) {
    output.exit_code = -1;
    output.cut = false;
    output.stderr_text = *gone ? std::string(kEndedWithConnectionText) : std::string(kLeftRunningText);
    co_return output;
  }
  if (output.exit_code != 0 && !output.cut)
    output.stderr_text = explain_sudo_failure(output.stderr_text, invocation.as_root);
  co_return output;
}

}  // namespace

// Kept alive by the caller: target.
Task<ssh::ExecOutput> run_client_invocation(const DbTarget& target, CliInvocation invocation,
                                            std::chrono::seconds limit, std::string input,
                                            ssh::OutputBound bound) {
  // The null sink selects the collecting run, whose standard output comes back whole in the
  // answer.
  auto run = run_invocation(target, std::move(invocation), limit, std::move(input), bound, nullptr);
  co_return co_await std::move(run);
}

// Kept alive by the caller: target.
Task<ssh::ExecOutput> run_client_invocation_streamed(const DbTarget& target, CliInvocation invocation,
                                                     std::chrono::seconds limit, std::string input,
                                                     ssh::StdoutSink out, ssh::OutputBound bound) {
  auto run = run_invocation(target, std::move(invocation), limit, std::move(input), bound, std::move(out));
  co_return co_await std::move(run);
}

std::string result_cut_text(ssh::OutputBound bound) {
  return fill("The result was cut at {} MB: only the rows read up to there are shown, and the query was stopped.",
              bound.megabytes);
}

std::string mysql_run_input(std::string_view sql, std::optional<std::uint32_t> row_limit) {
  std::string input;
  if (row_limit) input = fill("SET SESSION sql_select_limit={};\n", *row_limit);
  // The semicolon stands on a line of its own so that a `--` comment at the end of the SQL cannot
  // swallow it. ROW_COUNT() reports on the statement just before it, so nothing may be put between
  // the two.
  input += fill("{}\n;\nSELECT ROW_COUNT() AS `__qn_affected`;\n", sql);
  return input;
}

QueryResult read_mysql_run(const ssh::ExecOutput& output) {
  QueryResult result;
  result.sets = parse_mysql_xml(output.stdout_text);
  // The name must match the alias in `mysql_run_input`. The count is known by its column name, and
  // a set without rows has no columns in the XML, so a count that was cut off before its row is
  // not recognised here.
  result.affected = take_mysql_affected_set(result.sets, {"__qn_affected"});
  // A set that the cut reached before its first row is not shown: it may be the run's own count.
  if (output.cut && !result.sets.empty() && result.sets.back().rows.empty()) result.sets.pop_back();
  const std::string error_text = mysql_error_text(output.stderr_text);
  if (output.exit_code != 0 && !output.cut)
    result.error = failure_text(output, error_text);
  else if (!error_text.empty())
    result.messages = message_lines(error_text);
  return result;
}

QueryResult read_psql_run(const ssh::ExecOutput& output, std::string_view run_id) {
  return read_psql_run(read_psql_marked_output(output.stdout_text, run_id), output);
}

QueryResult read_psql_run(QueryResult read, const ssh::ExecOutput& output) {
  QueryResult result = std::move(read);
  const auto error_text = text::trim_blanks(output.stderr_text);
  if (output.exit_code != 0 && !output.cut) {
    result.error = failure_text(output, error_text);
  } else if (!error_text.empty()) {
    for (auto& line : message_lines(error_text)) result.messages.push_back(std::move(line));
  }
  if (auto note = psql_memory_note(error_text)) result.messages.push_back(std::move(*note));
  return result;
}

ssh::StdoutSink psql_bounded_sink(PsqlOutputReader& reader, ssh::OutputBound bound, bool& over) {
  return [&reader, &over, bound](std::string_view bytes) {
    const std::size_t room = bound.bytes() - reader.fed();
    if (bytes.size() <= room) {
      reader.feed(bytes);
      return true;
    }
    if (bound.keep_what_fits) reader.feed(bytes.substr(0, room));
    over = true;
    return false;
  };
}

std::string sqlite_run_input(const std::vector<std::string>& statements, std::string_view marker) {
  std::string input = ".headers on\n.mode quote\n.timeout 5000\n";
  // The marker printed after a statement ends that statement's output, even when it printed
  // nothing. Two statements give output, marker, output, marker, count: three chunks. The line
  // feed after the semicolon is needed because sqlite3 takes a dot command only at the start of a
  // line.
  for (const auto& statement : statements) input += fill("{}\n;\n.print {}\n", statement, marker);
  // No marker follows, so the count is whatever stands after the last one.
  input += "SELECT total_changes();\n";
  return input;
}

SqliteRun read_sqlite_run(const ssh::ExecOutput& output, std::size_t statement_count, std::string_view marker) {
  // Includes the line feed that `.print` writes; otherwise the next chunk would begin with an
  // empty line, which would be read as a row.
  const std::string cut = std::string(marker) + "\n";
  std::vector<std::string_view> chunks;
  std::string_view out = output.stdout_text;
  std::size_t start = 0;
  while (true) {
    auto at = out.find(cut, start);
    if (at == std::string_view::npos) {
      chunks.push_back(out.substr(start));
      break;
    }
    chunks.push_back(out.substr(start, at - start));
    start = at + cut.size();
  }
  SqliteRun run;
  run.cut = output.cut;
  // A run that stopped early has fewer chunks than statements. If the second of three fails
  // without output, there are two chunks, and the sets are the first statement's and a none.
  std::size_t outputs = std::min(chunks.size(), statement_count);
  if (output.cut) {
    // The last chunk ends inside its last row, or just after it: that row is dropped either way,
    // as a value cut short would pass for the whole one.
  } else if (output.exit_code != 0) {
    const auto error_text = text::trim_blanks(output.stderr_text);
    run.error = failure_text(output, error_text);
  } else if (chunks.size() == statement_count + 1) {
    const auto rows = parse_sqlite_quote_rows(chunks.back());
    // This chunk is read with its header line as a plain row, so a whole count has two rows: the
    // column's name, then the number.
    if (rows.size() == 2 && !rows[1].empty() && rows[1][0]) run.affected = parse_i64_text(*rows[1][0]);
    outputs = statement_count;
  }
  for (std::size_t i = 0; i < outputs; ++i) run.sets.push_back(parse_sqlite_quote_set(chunks[i]));
  // Applies only when the cut fell into a statement's own output. If it fell into the count, there
  // is one chunk more than `outputs` and the statements' rows are whole. Equality also means that
  // `sets` is not empty, as there is at least one chunk.
  if (run.cut && outputs == chunks.size() && run.sets.back()) run.sets.back()->rows.drop_last_row();
  return run;
}

// Kept alive by the caller: target.
Task<SqliteRun> sqlite_run_sql(const DbTarget& target, std::vector<std::string> statements,
                               std::chrono::seconds limit, ssh::OutputBound bound) {
  // One fresh marker per run, used both to build the input and to split the output.
  const std::string marker = new_run_id();
  auto invocation = sqlite_invocation(target, "-batch -bail", "", "");
  auto run = run_client_invocation(target, std::move(invocation), limit, sqlite_run_input(statements, marker), bound);
  const ssh::ExecOutput output = co_await std::move(run);
  co_return read_sqlite_run(output, statements.size(), marker);
}

// Kept alive by the caller: target.
Task<QueryResult> dbclient_backend_run_sql(const DbTarget& target, std::string sql,
                                           std::optional<std::string> database,
                                           std::optional<std::uint32_t> row_limit, std::chrono::seconds limit,
                                           ssh::OutputBound bound) {
  const auto started = std::chrono::steady_clock::now();
  QueryResult result;
  bool cut = false;
  const auto& c = target.connection;
  switch (c.engine) {
    case DbEngine::redis: result = not_sql(); break;
    case DbEngine::mysql: {
      // --quick: the client prints each row as it arrives instead of holding the whole result.
      auto invocation = mysql_invocation(target, database, "--xml --quick", "", true);
      auto run = run_client_invocation(target, std::move(invocation), limit, mysql_run_input(sql, row_limit), bound);
      const ssh::ExecOutput output = co_await std::move(run);
      result = read_mysql_run(output);
      cut = output.cut;
      break;
    }
    case DbEngine::postgres: {
      const std::string run_id = new_run_id();
      auto invocation = psql_console_invocation(target, psql_flags(c.database, database, run_id, true));
      // The rows are read as they arrive, while psql is still fetching the next ones: only the
      // text after the last whole record waits for more.
      auto reader = psql_marked_reader(run_id);
      bool over = false;
      auto run = run_client_invocation_streamed(target, std::move(invocation), limit, psql_streamed_script(sql),
                                                psql_bounded_sink(reader, bound, over), bound);
      ssh::ExecOutput output = co_await std::move(run);
      if (over && !bound.keep_what_fits) {
        // Past a bound that does not keep what fits, the run fails as a collected one does.
        output = {"", ssh::output_bound_text(bound), -1};
        result = read_psql_run(QueryResult{}, output);
      } else {
        result = read_psql_run(psql_query_result(std::move(reader).finish()), output);
      }
      cut = output.cut;
      break;
    }
    case DbEngine::sqlite: {
      const auto split = split_sql_statements(sql, DbEngine::sqlite);
      std::vector<std::string> statements;
      if (statements_splittable(split))
        for (const auto& s : split) statements.push_back(s.text);
      else
        statements.push_back(sql);
      auto run = sqlite_run_sql(target, std::move(statements), limit, bound);
      SqliteRun ran = co_await std::move(run);
      cut = ran.cut;
      for (auto& set : ran.sets)
        if (set) result.sets.push_back(std::move(*set));
      result.error = std::move(ran.error);
      result.affected = ran.affected;
      if (result.affected && *result.affected <= 0 && !result.sets.empty()) result.affected.reset();
      break;
    }
  }
  if (cut) result.messages.push_back(result_cut_text(bound));
  result.duration = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  co_return result;
}

// Kept alive by the caller: target.
Task<std::optional<std::string>> dbclient_ping_query(const DbTarget& target) {
  if (target.connection.engine == DbEngine::redis) co_return std::string("Not a SQL engine.");
  // SQLite does not read the file for `SELECT 1`, so that would succeed on a file that is no
  // database; counting the schema table makes it read the file.
  const std::string sql = target.connection.engine == DbEngine::sqlite ? "SELECT count(*) FROM sqlite_master" : "SELECT 1";
  std::optional<std::string> database;
  // An empty name is passed on as none, leaving the choice of database to the invocation.
  if (!target.connection.database.empty()) database = target.connection.database;
  auto run = dbclient_backend_run_sql(target, sql, database, std::nullopt, std::chrono::seconds(20));
  QueryResult result = co_await std::move(run);
  // None means that the engine answered; rows and messages are ignored.
  co_return std::move(result.error);
}

}  // namespace quarn::dbclient
