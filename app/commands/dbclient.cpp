/*
 * Answers requests synchronously from the call's arguments and the locally stored query history,
 * without opening a session. The two history commands load the store first and then hold
 * history_mutex while they use the map in the shared DbClient. The other four keep no state: they
 * decode their arguments, call one dbclient function and shape its result as JSON. An argument
 * that cannot be read ends a command before that function is called.
 */
#include "app/commands/dbclient.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/db_client.hpp"
#include "core/modules/dbclient/csv.hpp"
#include "core/modules/dbclient/records.hpp"
#include "core/modules/dbclient/row_ops.hpp"

namespace quarn::app {

namespace dbc = dbclient;

namespace {

// Returns a reference to the one shared client, so a lock taken through it guards the same data
// for every command.
DbClient& db_client(ipc::Call& call) { return call.app.services.db_client; }

// Keeps the key in the answer even without a value: an absent text becomes null instead of a
// missing field.
ipc::Json optional_json(const std::optional<std::string>& value) {
  return value ? ipc::Json(*value) : ipc::Json(nullptr);
}

}  // namespace

ipc::CommandReply dbc_history(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto& client = db_client(call);
  // The store has to be loaded before the lookup; otherwise a history saved earlier could look
  // empty.
  load_db_client_store(client, data_folder(call));
  std::lock_guard lock(client.history_mutex);
  auto found = client.history.find(*id);
  // An id without history gives an empty array, not an error. The JSON copy is made before the
  // lock is released, so a query recorded at the same moment cannot change the list while it is
  // being read.
  return found == client.history.end() ? ipc::Json::array() : ipc::Json(found->second);
}

// Clearing an id that has no history is not an error: the erase does nothing and the file is
// written again with the same entries.
ipc::CommandReply dbc_history_clear(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto& client = db_client(call);
  load_db_client_store(client, data_folder(call));
  std::lock_guard lock(client.history_mutex);
  client.history.erase(*id);
  // The file holds the history of all connections, so the whole map is written. The lock is still
  // held to keep the map from changing during the write.
  if (auto saved = dbc::save_db_client_history(db_client_history_file(client), client.history); !saved)
    return std::unexpected(saved.error());
  return nullptr;
}

ipc::CommandReply dbc_check(ipc::Call& call) {
  auto engine = dbc_arg<dbc::DbEngine>(call, "engine");
  if (!engine) return std::unexpected(engine.error());
  auto sql = call.args().text("sql");
  if (!sql) return std::unexpected(sql.error());
  auto keep = call.args().boolean("keepSession");
  if (!keep) return std::unexpected(keep.error());
  // The check gets the keepSession flag along with the text, as its findings can depend on whether
  // the session stays open.
  const auto check = dbc::check_statements(*engine, *sql, *keep);
  return ipc::Json{{"danger", optional_json(check.danger)}, {"uncommitted", optional_json(check.uncommitted)}};
}

ipc::CommandReply dbc_row_sql(ipc::Call& call) {
  auto engine = dbc_arg<dbc::DbEngine>(call, "engine");
  if (!engine) return std::unexpected(engine.error());
  auto table = dbc_arg<dbc::Table>(call, "table");
  if (!table) return std::unexpected(table.error());
  // The edits are decoded as a list and turned into statements in one call. The statements are
  // only returned to the caller; nothing is run here.
  auto ops = dbc_arg<std::vector<dbc::RowOp>>(call, "ops");
  if (!ops) return std::unexpected(ops.error());
  return ipc::Json(dbc::row_statements(*engine, *table, *ops));
}

ipc::CommandReply dbc_csv_plan(ipc::Call& call) {
  auto engine = dbc_arg<dbc::DbEngine>(call, "engine");
  if (!engine) return std::unexpected(engine.error());
  auto table = dbc_arg<dbc::Table>(call, "table");
  if (!table) return std::unexpected(table.error());
  auto structure = dbc_arg<dbc::Structure>(call, "structure");
  if (!structure) return std::unexpected(structure.error());
  auto path = call.args().text("path");
  if (!path) return std::unexpected(path.error());
  // Planning needs the table's structure as well as its name, so the caller has to send the
  // structure it read earlier. The result is statements and a note, with nothing run yet.
  auto plan = dbc::plan_csv_import(*engine, *table, *structure, *path);
  if (!plan) return std::unexpected(plan.error());
  return ipc::Json{{"statements", plan->statements}, {"note", plan->note}};
}

ipc::CommandReply dbc_result_text(ipc::Call& call) {
  auto engine = dbc_arg<dbc::DbEngine>(call, "engine");
  if (!engine) return std::unexpected(engine.error());
  auto columns = dbc_arg<std::vector<std::string>>(call, "columns");
  if (!columns) return std::unexpected(columns.error());
  // Each cell is optional, so a null cell stays distinct from an empty string on its way to the
  // export.
  auto rows = dbc_arg<std::vector<std::vector<std::optional<std::string>>>>(call, "rows");
  if (!rows) return std::unexpected(rows.error());
  auto sql = call.args().boolean("sql");
  if (!sql) return std::unexpected(sql.error());
  json::Text text;
  // The export is encoded as a JSON string straight into the reply's buffer, which avoids building
  // an ipc::Json value for a text that may be large.
  json::append_string(text.text, dbc::result_rows_to_text(*engine, *columns, *rows, *sql));
  return text;
}

}  // namespace quarn::app
