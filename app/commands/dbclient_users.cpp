/*
 * Lists the accounts of a server, shows what one may do, and previews or applies a change to one.
 * The two reading commands choose a query by engine, run it through run_sql and parse the result
 * with the parser of the same engine. The two changing commands pass the action on and leave the
 * engine's differences to the backend.
 */
#include "app/commands/dbclient_users.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/dbclient_target.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/backend/users.hpp"

namespace quarn::app {

namespace dbc = dbclient;
using namespace std::chrono_literals;

namespace {

// Account statements name no database: they run in the login's default one.
// Kept alive by the caller: target.
runtime::Task<dbc::QueryResult> run_sql(const dbc::DbTarget& target, std::string sql, std::chrono::seconds limit) {
  auto running = dbc::dbclient_backend_run_sql(target, std::move(sql), std::nullopt, std::nullopt, limit);
  auto result = co_await std::move(running);
  co_return result;
}

}  // namespace

runtime::Task<ipc::CommandReply> dbc_users(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto looking = dbc_target(call, *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  // The engine is known only from the resolved connection, so this refusal has to come after the
  // lookup.
  const auto engine = target->connection.engine;
  if (engine != dbc::DbEngine::mysql && engine != dbc::DbEngine::postgres)
    co_return std::unexpected(std::string("SQLite has no user accounts."));
  // Past the check above only two engines are left, so false means PostgreSQL. Letting a third
  // engine through would send it the PostgreSQL query and parser.
  const bool my = engine == dbc::DbEngine::mysql;
  auto running = run_sql(*target, std::string(my ? dbc::mysql_users_query : dbc::postgres_users_query), 30s);
  auto result = co_await std::move(running);
  // An error must be answered before parsing, or a failed query would be read as a list of
  // accounts.
  if (result.error) co_return std::unexpected(*result.error);
  ipc::Json out = ipc::Json::array();
  for (const auto& user : my ? dbc::mysql_users(result) : dbc::postgres_users(result))
    out.push_back(dbc::db_user_to_json(user));
  co_return out;
}

runtime::Task<ipc::CommandReply> dbc_grants(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto user = dbc_arg<dbc::DbUser>(call, "user");
  if (!user) co_return std::unexpected(user.error());
  auto looking = dbc_target(call, *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  const auto engine = target->connection.engine;
  // An engine without accounts gives an empty list here, whereas dbc_users rejects it.
  if (engine != dbc::DbEngine::mysql && engine != dbc::DbEngine::postgres) co_return ipc::Json::array();
  const bool my = engine == dbc::DbEngine::mysql;
  // The query and the parser below are picked by the same flag and must stay a matching pair.
  auto running = run_sql(*target, my ? dbc::mysql_grants_sql(*user) : dbc::postgres_grants_sql(*user), 30s);
  auto result = co_await std::move(running);
  if (result.error) co_return std::unexpected(*result.error);
  co_return ipc::Json(my ? dbc::mysql_grant_lines(result) : dbc::postgres_grant_lines(result));
}

runtime::Task<ipc::CommandReply> dbc_user_sql(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto action = dbc_arg<dbc::UserAction>(call, "action");
  if (!action) co_return std::unexpected(action.error());
  // Nothing changes, yet the statement is shown only for a server that can be reached, as the
  // apply that follows needs it; a MySQL revoke reads the grants that its statements name.
  auto looking = dbc_target(call, *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  // Returns only the text of the change; the action itself is left as it was.
  auto previewing = dbc::user_action_preview(*target, *action, 30s);
  auto sql = co_await std::move(previewing);
  if (!sql) co_return std::unexpected(sql.error());
  co_return ipc::Json(std::move(*sql));
}

runtime::Task<ipc::CommandReply> dbc_user_apply(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto action = dbc_arg<dbc::UserAction>(call, "action");
  if (!action) co_return std::unexpected(action.error());
  auto looking = dbc_target(call, *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  // Works from the action sent with this call, not from the previewed text, so nothing here
  // depends on dbc_user_sql having run before.
  auto applying = dbc::apply_user_action(*target, std::move(*action), 60s);
  // The result is reversed against the other calls: a value is the failure text, and an empty
  // result means success.
  if (auto failed = co_await std::move(applying)) co_return std::unexpected(*failed);
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
