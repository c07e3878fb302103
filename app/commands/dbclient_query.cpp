/*
 * Runs SQL on a saved connection and waits up to 300 seconds for it. Text typed by the user goes
 * through dbc_run, which hands the result back together with the history and a schema hint.
 * Generated statements go through dbc_apply, which answers only null or a failure text.
 */
#include "app/commands/dbclient_query.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/dbclient_target.hpp"
#include "app/state/db_client.hpp"
#include "app/state/services.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/row_ops.hpp"
#include "core/modules/dbclient/run_reply.hpp"
#include "core/modules/dbclient/statements.hpp"

namespace quarn::app {

namespace dbc = dbclient;
using std::chrono::seconds;

namespace {

// An empty name means that no database was chosen: "" becomes nullopt, while "shop" is passed on
// as "shop".
std::optional<std::string> database_or_none(std::string database) {
  return database.empty() ? std::nullopt : std::optional<std::string>(std::move(database));
}

}  // namespace

runtime::Task<ipc::CommandReply> dbc_run(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto sql = call.args().text("sql");
  if (!sql) co_return std::unexpected(sql.error());
  auto database = call.args().text("database");
  if (!database) co_return std::unexpected(database.error());
  DbClient& client = call.app.services.db_client;
  auto resolving = dbc_target(call, *id);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(target.error());
  auto running = dbc::dbclient_backend_run_sql(*target, *sql, database_or_none(*database), 1001, seconds(300),
                                               dbc::kConsoleOutputBound);
  dbc::RunReply reply;
  reply.result = co_await std::move(running);
  // The result's error is not looked at first, so a statement that failed enters the history too;
  // one whose connection was not found never gets here.
  reply.history = record_query_history(client, *id, *sql);
  // Decided from the SQL text and the engine, not from the outcome of the run.
  reply.touches_schema = dbc::sql_touches_schema(*sql, target->connection.engine);
  co_return dbc::run_reply_text(std::move(reply));
}

runtime::Task<ipc::CommandReply> dbc_apply(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto database = call.args().text("database");
  if (!database) co_return std::unexpected(database.error());
  auto statements = dbc_arg<std::vector<std::string>>(call, "statements");
  if (!statements) co_return std::unexpected(statements.error());
  // Nothing to apply counts as success, and the connection is not even looked up.
  if (statements->empty()) co_return nullptr;
  auto resolving = dbc_target(call, *id);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(target.error());
  const auto engine = target->connection.engine;
  // All statements travel as one text in one run, so the time limit covers the batch as a whole.
  auto running = dbc::dbclient_backend_run_sql(*target, dbc::apply_sql_text(engine, *statements),
                                               database_or_none(*database), std::nullopt, seconds(300));
  const auto result = co_await std::move(running);
  // Unlike in dbc_run, an error in the result rejects the command here.
  if (result.error) co_return std::unexpected(ipc::Json(dbc::apply_failure_text(engine, statements->size(), *result.error)));
  co_return nullptr;
}

}  // namespace quarn::app
