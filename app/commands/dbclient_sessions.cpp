/*
 * Runs SQL inside a session that belongs to a console tab, and ends that session. The sessions
 * live in the shared database client state and are addressed by the tab's name, while the
 * connection id only serves to find the target. The end of a session reaches the front end as an
 * event, apart from the reply to a run.
 */
#include "app/commands/dbclient_sessions.hpp"

#include "app/commands/dbclient_target.hpp"
#include "app/state/db_client.hpp"
#include "app/state/services.hpp"
#include "core/modules/dbclient/run_reply.hpp"

namespace quarn::app {

namespace {

// The end of a tab's session as the front end hears of it; a failure to emit is nobody's concern.
dbclient::SessionEndReport session_end_report(ipc::FrontEnd& front_end) {
  // The callable keeps a reference, so the front end must outlive every copy of it.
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
  auto answer = dbc_on_target(
      call, *id,
      [&](dbclient::DbTarget target) {
        // The tab, SQL and database are not moved from, as the encoder below still needs the SQL.
        return dbclient::live_session_run(client.sessions, std::move(target), session_end_report(call.app.front_end),
                                          *tab, *sql, *database);
      },
      [&](dbclient::RunReply reply) {
        // Reached only when the run yielded a reply, so a run that fails outright leaves no
        // history entry.
        reply.history = record_query_history(client, *id, *sql);
        return dbclient::run_reply_text(std::move(reply));
      });
  co_return co_await std::move(answer);
}

runtime::Task<ipc::CommandReply> dbc_session_end(ipc::Call& call) {
  auto tab = call.args().text("tab");
  if (!tab) co_return std::unexpected(tab.error());
  // Needs no connection lookup, and answers null once the ending is done.
  auto ending = dbclient::end_tab_session(call.app.services.db_client.sessions, *tab);
  co_await std::move(ending);
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
