/*
 * Runs a table browser's query through the engine's command-line client and writes the rows to a
 * local file while they arrive. Each chunk of output passes from the reader, which gives whole
 * rows, to the writer, which makes text of them, and on to the file. The sink can stop the run by
 * answering false, and leaves the reason in a variable that is looked at after the run. The file
 * is committed only once the run has ended without an error.
 */
#include "core/modules/dbclient/backend/row_export.hpp"

#include <optional>
#include <vector>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/psql_streaming.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/row_stream.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/fill.hpp"

namespace quarn::dbclient {

namespace {

// The file is made only when the first text is there to write: a run that fails before its first
// row creates nothing.
class ExportFile {
 public:
  explicit ExportFile(std::string path) : path_(std::move(path)) {}
  bool write(std::string_view text) {
    // An empty text still opens the file; commit() uses this so that an export with nothing to
    // write leaves an empty file, and so that `file_` is set when it is committed.
    if (!file_) {
      auto opened = store::UserFileWriter::open(path_);
      if (!opened) return fail(opened.error());
      file_.emplace(std::move(*opened));
    }
    if (text.empty()) return true;
    auto written = file_->append(text);
    return written || fail(written.error());
  }
  bool commit() {
    if (!write("")) return false;
    auto done = file_->commit();
    return done || fail(done.error());
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  bool fail(const std::string& error) {
    failure_ = text::fill("Could not save {}: {}", path_, error);
    return false;
  }
  std::string path_;
  std::optional<store::UserFileWriter> file_;
  std::optional<std::string> failure_;
};

}  // namespace

// Kept alive by the caller: target, query.
runtime::Task<std::expected<std::uint64_t, std::string>> dbclient_export_rows(const DbTarget& target,
                                                                              const PageQuery& query, bool as_sql,
                                                                              std::string path,
                                                                              std::size_t row_bound) {
  const auto& c = target.connection;
  // Turned away before anything runs; the redis cases further down only complete the switches.
  if (c.engine == DbEngine::redis) co_return std::unexpected(std::string("Not a SQL engine."));
  const std::string sql = export_sql(c.engine, query);
  const std::optional<std::string> database = query.table.database;
  // The same id must reach the client's input or flags, the stream reader and the final error
  // check, as it marks where output ends.
  std::string marker = new_run_id();
  CliInvocation invocation;
  std::string input;
  switch (c.engine) {
    case DbEngine::mysql:
      // --quick: the client prints each row as the server sends it, instead of holding the whole
      // result in the server's memory first.
      invocation = mysql_invocation(target, database, "--xml --quick", "", true);
      // No row limit is given, so the session's select limit is not touched and the export gets
      // every matching row.
      input = mysql_run_input(sql, std::nullopt);
      break;
    case DbEngine::postgres:
      invocation = psql_console_invocation(target, psql_flags(c.database, database, marker, true));
      input = psql_streamed_script(sql);
      break;
    case DbEngine::sqlite:
      invocation = sqlite_invocation(target, "-batch -bail", "", "");
      input = sqlite_run_input({sql}, marker);
      break;
    case DbEngine::redis: break;
  }

  RowStreamReader reader(c.engine, marker, row_bound);
  RowExportWriter writer(c.engine, query, as_sql);
  ExportFile file(std::move(path));
  std::optional<std::string> refusal;
  ResultSet batch;
  // Holds references to the locals above, which live in this coroutine's frame; they must stay
  // declared before the run and outlast it.
  ssh::StdoutSink out = [&](std::string_view bytes) {
    if (!reader.feed(bytes, batch)) {
      // The bound in whole megabytes: 64'000'000 gives 64.
      refusal = export_row_too_large_text(row_bound / 1'000'000);
      return false;
    }
    // Without rows there is nothing to write as SQL. In the other format the writer is still
    // called once the columns are known, so that a result without rows can have its header.
    if (batch.rows.empty() && (!reader.columns() || as_sql)) return true;
    return file.write(writer.text(batch, reader.columns().has_value()));
  };
  auto run = run_client_invocation_streamed(target, std::move(invocation), std::chrono::seconds(900),
                                            std::move(input), std::move(out));
  const ssh::ExecOutput output = co_await std::move(run);
  // The sink's own reasons come first: answering false ends the run early, and what the run then
  // reports is only the consequence.
  if (refusal) co_return std::unexpected(std::move(*refusal));
  if (file.failure()) co_return std::unexpected(*file.failure());
  std::optional<std::string> error;
  // The rows have already gone through the sink, so these readers serve only to find the run's
  // error. The 1 for SQLite matches the single statement given to sqlite_run_input.
  switch (c.engine) {
    case DbEngine::mysql: error = read_mysql_run(output).error; break;
    case DbEngine::postgres: error = read_psql_run(output, marker).error; break;
    case DbEngine::sqlite: error = read_sqlite_run(output, 1, marker).error; break;
    case DbEngine::redis: break;
  }
  if (error) co_return std::unexpected(std::move(*error));
  // Both calls record a failure before they answer false, so failure() has a value here.
  if (!file.write(writer.end()) || !file.commit()) co_return std::unexpected(*file.failure());
  co_return writer.rows();
}

}  // namespace quarn::dbclient
