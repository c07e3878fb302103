// The readers of the database clients' output (MySQL XML, sqlite3 quote mode, psql's marked
// output whole or read as it arrives, MySQL error text, the console sessions' replies whole or cut
// at a bound, a one-shot run's output cut at a bound, an export's output read while it streams,
// pg_dump's schema text, an import's lines), the client probe's lines, the statement splitter and
// the CSV reader on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/backend/structure.hpp"
#include "core/modules/dbclient/backend/transfer.hpp"
#include "core/modules/dbclient/live/replies.hpp"
#include "core/modules/dbclient/csv.hpp"
#include "core/modules/dbclient/probe.hpp"
#include "core/modules/dbclient/row_stream.hpp"
#include "core/modules/dbclient/psql_output.hpp"
#include "core/modules/dbclient/statements.hpp"
#include "core/ssh/exec_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dbc = quarn::dbclient;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)dbc::parse_mysql_xml(text);
  (void)dbc::mysql_error_text(text);
  (void)dbc::parse_sqlite_quote_rows(text);
  const auto markers = dbc::psql_output_markers("QN0123456789abcdef0123456789abcdef");
  const auto psql = dbc::parse_psql_output(text, markers.field_separator, markers.record_separator + "\n",
                                           markers.null_marker);
  (void)dbc::psql_affected_rows(psql.messages);
  const std::string token = "QN0123456789abcdef0123456789abcdef";
  const std::string marker = token + "M2";
  (void)dbc::parse_live_mysql_reply(text);
  (void)dbc::parse_live_psql_reply(text, marker, token);
  (void)dbc::parse_live_sqlite_reply(text, marker, 3);
  for (auto engine : {dbc::DbEngine::mysql, dbc::DbEngine::postgres, dbc::DbEngine::sqlite})
    (void)dbc::parse_cut_live_reply(engine, text, token, quarn::ssh::OutputBound{1, true});
  const quarn::ssh::ExecOutput cut{std::string(text), "", -1, true, true};
  (void)dbc::read_mysql_run(cut);
  (void)dbc::read_psql_run(cut, token);
  (void)dbc::read_sqlite_run(cut, 2, marker);
  // Streamed in two pieces, cut where the first byte says, under a bound that a long row passes.
  const std::size_t cut_at = size ? data[0] % (size + 1) : 0;
  for (auto engine : {dbc::DbEngine::mysql, dbc::DbEngine::postgres, dbc::DbEngine::sqlite}) {
    dbc::RowStreamReader reader(engine, engine == dbc::DbEngine::sqlite ? marker : token, 256);
    dbc::ResultSet batch;
    if (reader.feed(text.substr(0, cut_at), batch)) (void)reader.feed(text.substr(cut_at), batch);
  }
  // psql's output read as it arrives, in the same two pieces, reads as the whole of it.
  auto psql_reader = dbc::psql_marked_reader(token);
  psql_reader.feed(text.substr(0, cut_at));
  psql_reader.feed(text.substr(cut_at));
  const auto parted = std::move(psql_reader).finish();
  if (!(parted.sets == psql.sets) || parted.messages != psql.messages) __builtin_trap();
  (void)dbc::clean_pg_dump(text);
  const std::string output(text);
  for (bool as_root : {false, true}) {
    (void)dbc::import_reply(quarn::ssh::ExecOutput{output, output, 1}, as_root);
    (void)dbc::import_reply(quarn::ssh::ExecOutput{"", output, 0}, as_root);
  }
  const auto rows = dbc::parse_csv(text);
  if (!rows.empty()) (void)dbc::csv_document({}, rows);
  for (auto engine : {dbc::DbEngine::mysql, dbc::DbEngine::postgres, dbc::DbEngine::sqlite}) {
    const auto statements = dbc::split_sql_statements(text, engine);
    (void)dbc::statements_splittable(statements);
    (void)dbc::statement_dangers(statements);
    (void)dbc::sql_touches_schema(text, engine);
  }
  (void)dbc::statement_without_secret(text);
  const auto probe = dbc::parse_db_client_probe(text);
  (void)dbc::client_tools(probe);
  (void)dbc::probe_suggestions(probe, "s", {});
  return 0;
}
