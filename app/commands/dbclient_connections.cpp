/*
 * Manages the saved connections and the work around them: testing one, probing a server and
 * installing a client tool. The records live in the shared DbClient under connections_mutex and
 * are written to file as a whole list, while passwords are kept apart under the connection's id.
 * Commands that read or change the list load the store first. Those that reach a server open its
 * session first and stop with that error if it fails.
 */
#include "app/commands/dbclient_connections.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/db_client.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/probe.hpp"
#include "core/modules/dbclient/probe_run.hpp"
#include "core/modules/dbclient/redis/runner.hpp"
#include "core/text/id_text.hpp"

namespace quarn::app {

namespace dbc = dbclient;

namespace {

DbClient& db_client(ipc::Call& call) { return call.app.services.db_client; }

std::expected<dbc::DbConnection, std::string> connection_arg(ipc::Call& call) {
  return call.args().record<dbc::DbConnection>(
      "connection", [](const json::Document& v) { return dbc::db_connection_from_json(v); });
}

// Builds the entry sent for one connection. It adds whether a password is stored, not the password
// itself.
ipc::Json connection_item(DbClient& client, const AppState& state, const dbc::DbConnection& c) {
  ipc::Json item = ipc::Json::object();
  item["connection"] = dbc::db_connection_to_json(c);
  item["summary"] = dbc::db_connection_summary(c);
  item["needsPassword"] = dbc::db_connection_takes_password(c);
  item["hasPassword"] = db_connection_password(client, state, c.id).has_value();
  return item;
}

// Returns a copy, so callers can walk the list and look up passwords without holding the mutex.
std::vector<dbc::DbConnection> saved_connections(DbClient& client) {
  std::lock_guard lock(client.connections_mutex);
  return client.connections;
}

// A record the form would not send, and a password that would spill into the client's input,
// are refused before anything is saved or run.
std::optional<std::string> connection_input_problem(const dbc::DbConnection& c, const std::optional<std::string>& password) {
  if (c.engine == dbc::DbEngine::sqlite)
    if (auto problem = dbc::check_sqlite_path(c.file_path)) return problem;
  if (password)
    if (auto problem = dbc::check_password_line(*password)) return problem;
  return std::nullopt;
}

}  // namespace

runtime::Task<ipc::CommandReply> dbc_list(ipc::Call& call) {
  auto server_id = call.args().text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto& client = db_client(call);
  load_db_client_store(client, data_folder(call));
  ipc::Json items = ipc::Json::array();
  // The whole list is copied under the lock, then filtered by server in its stored order. A server
  // without connections gives an empty array.
  for (const auto& c : saved_connections(client))
    if (c.server_id == *server_id) items.push_back(connection_item(client, app_state(call), c));
  co_return items;
}

// Adds a new connection or replaces the one with the same id. The input and the id are checked
// before the list changes, the list is saved next, and the password is stored last, so a failed
// list save leaves the stored password as it was.
runtime::Task<ipc::CommandReply> dbc_save(ipc::Call& call) {
  auto connection = connection_arg(call);
  if (!connection) co_return std::unexpected(connection.error());
  auto password = call.args().optional_text("password");
  if (!password) co_return std::unexpected(password.error());
  if (auto problem = connection_input_problem(*connection, *password)) co_return std::unexpected(ipc::Json(*problem));
  auto& client = db_client(call);
  load_db_client_store(client, data_folder(call));
  dbc::DbConnection c = std::move(*connection);
  // An empty id marks a new connection. The id is settled first because the checks below, the list
  // and the password all use it.
  if (c.id.empty()) c.id = text::new_id_text();
  // The connection's password is kept under its id: an id owned by a server or by the program
  // would share that owner's secrets.
  if (secrets::is_reserved_owner(c.id))
    co_return std::unexpected(
        ipc::Json("This id is reserved by Quarn for its own saved secrets; a connection cannot use it."));
  if (app_state_server_by_id(app_state(call), c.id))
    co_return std::unexpected(ipc::Json("This id belongs to a saved server; a connection cannot use it."));
  {
    // The lock covers the change and the file write together, so two saves cannot write lists that
    // miss each other's change. The block ends it before the password is stored.
    std::lock_guard lock(client.connections_mutex);
    auto& list = client.connections;
    // A known id is overwritten in place and keeps its position in the list; an unknown one is
    // appended.
    auto same = std::find_if(list.begin(), list.end(), [&](const dbc::DbConnection& s) { return s.id == c.id; });
    if (same != list.end())
      *same = c;
    else
      list.push_back(c);
    if (auto saved = dbc::save_db_connections(db_connections_file(client), list); !saved)
      co_return std::unexpected(ipc::Json("Could not save the connection list: " + saved.error()));
  }
  // No password in the call means leave the stored one alone. It is also skipped for connections
  // that take no password.
  if (*password && dbc::db_connection_takes_password(c)) {
    // An empty text means remove: "" becomes nullopt, the same value dbc_delete passes to drop a
    // password, while "abc" is stored as "abc".
    const auto value = (*password)->empty() ? std::nullopt : *password;
    if (auto stored = dbclient_set_password(client, app_state(call), c.id, value); !stored)
      co_return std::unexpected(ipc::Json(stored.error()));
  }
  co_return connection_item(client, app_state(call), c);
}

// Deleting an id that is not in the list still answers null, since each step simply finds nothing
// to remove. Only a failed write of the connection list is reported as an error.
runtime::Task<ipc::CommandReply> dbc_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto& client = db_client(call);
  load_db_client_store(client, data_folder(call));
  // In this order: its sessions, its password, its history, its record.
  auto ending = dbc::end_connection_sessions(client.sessions, *id);
  // The await comes before either mutex is taken. A std::mutex must be unlocked by the thread that
  // locked it, and a coroutine may resume on another thread, so no await may be added below while
  // the locks are held.
  co_await std::move(ending);
  (void)dbclient_set_password(client, app_state(call), *id, std::nullopt);
  // The history stays locked until the record is gone: a run that ends meanwhile records nothing.
  std::lock_guard history(client.history_mutex);
  // The history file is rewritten only if this connection had an entry. Its outcome is ignored so
  // that the record is still removed.
  if (client.history.erase(*id) > 0)
    (void)dbc::save_db_client_history(db_client_history_file(client), client.history);
  // Taken while history_mutex is held. Code that needs both must take them in this order, or two
  // threads could wait for each other.
  std::lock_guard lock(client.connections_mutex);
  std::erase_if(client.connections, [&](const dbc::DbConnection& c) { return c.id == *id; });
  if (auto saved = dbc::save_db_connections(db_connections_file(client), client.connections); !saved)
    co_return std::unexpected(ipc::Json("Could not save the connection list: " + saved.error()));
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> dbc_set_password(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto password = call.args().text("password");
  if (!password) co_return std::unexpected(password.error());
  // The text is passed on as it stands, without the step in dbc_save that turns an empty one into
  // a removal.
  if (auto stored = dbclient_set_password(db_client(call), app_state(call), *id, *password); !stored)
    co_return std::unexpected(ipc::Json(stored.error()));
  co_return nullptr;
}

// Tests the record as sent, which need not be saved, and stores neither it nor the password. The
// reply is the duration of the ping in milliseconds.
runtime::Task<ipc::CommandReply> dbc_test(ipc::Call& call) {
  auto connection = connection_arg(call);
  if (!connection) co_return std::unexpected(connection.error());
  auto password = call.args().optional_text("password");
  if (!password) co_return std::unexpected(password.error());
  if (auto problem = connection_input_problem(*connection, *password)) co_return std::unexpected(ipc::Json(*problem));
  auto opening = db_server_session(app_state(call), connection->server_id);
  auto session = co_await std::move(opening);
  if (!session) co_return std::unexpected(ipc::Json(session.error()));
  auto& client = db_client(call);
  load_db_client_store(client, data_folder(call));
  dbc::DbTarget target;
  // A password in the call wins, even an empty one; otherwise the stored one is used, and an empty
  // text if there is none. This must come before the connection is moved into the target, because
  // it still reads connection->id.
  target.password = *password ? **password : db_connection_password(client, app_state(call), connection->id).value_or("");
  target.connection = std::move(*connection);
  target.session = std::move(*session);
  // The clock starts after the session is open, so the time shown covers the ping and not the
  // login to the server.
  const auto started = std::chrono::steady_clock::now();
  if (target.connection.engine == dbc::DbEngine::redis) {
    auto pinging = dbc::redis_run_commands(target, {{"PING"}}, std::chrono::seconds(15), 0);
    auto replies = co_await std::move(pinging);
    if (!replies) co_return std::unexpected(ipc::Json(replies.error()));
    // An error reply is checked first so that the user sees the server's own message. An empty
    // answer or any text other than PONG gets the general message below.
    if (!replies->empty() && replies->front().is_error()) co_return std::unexpected(ipc::Json(replies->front().text));
    if (replies->empty() || dbc::redis_reply_text(replies->front()) != "PONG")
      co_return std::unexpected(ipc::Json("Unexpected reply to PING."));
  } else {
    auto pinging = dbc::dbclient_ping_query(target);
    // The ping returns a value only when it failed, so an empty result is the success case.
    if (auto failed = co_await std::move(pinging)) co_return std::unexpected(ipc::Json(*failed));
  }
  co_return ipc::Json(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
}

// Probes the server first and reads the saved connections only afterwards, so the suggestions are
// worked out against the list as it stands once the probe is done.
runtime::Task<ipc::CommandReply> dbc_probe(ipc::Call& call) {
  auto server_id = call.args().text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto opening = db_server_session(app_state(call), *server_id);
  auto session = co_await std::move(opening);
  if (!session) co_return std::unexpected(ipc::Json(session.error()));
  auto probing = dbc::probe_db_client(*session);
  const auto probed = co_await std::move(probing);
  if (!probed) co_return std::unexpected(ipc::Json(probed.error()));
  const auto& info = *probed;
  auto& client = db_client(call);
  load_db_client_store(client, data_folder(call));
  ipc::Json suggestions = ipc::Json::array();
  // The saved connections are passed along so that the suggestions can take account of what
  // already exists. They are only returned here; nothing is added to the list.
  for (const auto& c : dbc::probe_suggestions(info, *server_id, saved_connections(client)))
    suggestions.push_back(dbc::db_connection_to_json(c));
  ipc::Json tools = ipc::Json::array();
  for (const auto& tool : dbc::client_tools(info)) tools.push_back(dbc::client_tool_to_json(tool));
  ipc::Json answer = ipc::Json::object();
  answer["info"] = dbc::probe_info_to_json(info);
  answer["suggestions"] = std::move(suggestions);
  answer["tools"] = std::move(tools);
  co_return answer;
}

// Works out the install command over the server's session, then starts it as a task. If no plan
// can be made for the engine, the error is returned and no task starts.
runtime::Task<ipc::CommandReply> dbc_install_client(ipc::Call& call) {
  auto server_id = call.args().text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto engine = dbc_arg<dbc::DbEngine>(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto opening = db_server_session(app_state(call), *server_id);
  auto session = co_await std::move(opening);
  if (!session) co_return std::unexpected(ipc::Json(session.error()));
  auto planning = dbc::plan_client_install(*session, *engine);
  auto install = co_await std::move(planning);
  if (!install) co_return std::unexpected(ipc::Json(install.error()));
  // The title is built from the package name and only the command is moved. The reply comes from
  // starting the task, so it does not mean that the package is installed.
  auto start = start_task_reply(call.app, *server_id, "Install " + install->package, "Install",
                                std::move(install->command), true);
  co_return co_await std::move(start);
}

}  // namespace quarn::app
