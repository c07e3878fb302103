#include "app/commands/dbclient_sessions.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/db_client.hpp"
#include "core/modules/dbclient/run_reply.hpp"

namespace quarn::app {

namespace {

// The end of a tab's session as the front end hears of it; a failure to emit is nobody's concern.
dbclient::SessionEndReport session_end_report(ipc::FrontEnd& front_end) {
  return [&front_end](const std::string& tab, bool had_transaction, const std::string& reason) {
    ipc::Json payload = ipc::Json::object();
    payload["tab"] = tab;
    payload["hadTransaction"] = had_transaction;
    payload["reason"] = reason;
    front_end.emit("dbc-session-ended", payload);
  };
}

}  // namespace

runtime::Task<ipc::CommandReply> dbc_session_run(ipc::Call& call) {
  auto args = call.args();
  auto tab = args.text("tab");
  if (!tab) co_return std::unexpected(tab.error());
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto sql = args.text("sql");
  if (!sql) co_return std::unexpected(sql.error());
  auto database = args.text("database");
  if (!database) co_return std::unexpected(database.error());
  DbClient& client = call.app.services.db_client;
  auto looking = dbclient_session_for(client, app_state(call), *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  auto running = dbclient::live_session_run(client.sessions, std::move(*target), session_end_report(call.app.front_end),
                                            *tab, *sql, *database);
  auto reply = co_await std::move(running);
  if (!reply) co_return std::unexpected(reply.error());
  reply->history = record_query_history(client, *id, *sql);
  co_return dbclient::run_reply_text(std::move(*reply));
}

runtime::Task<ipc::CommandReply> dbc_session_end(ipc::Call& call) {
  auto tab = call.args().text("tab");
  if (!tab) co_return std::unexpected(tab.error());
  auto ending = dbclient::end_tab_session(call.app.services.db_client.sessions, *tab);
  co_await std::move(ending);
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
