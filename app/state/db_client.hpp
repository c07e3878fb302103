#pragma once
// The database client's managed state: the saved connections, the query histories, a cache of the
// saved database passwords, the console sessions of the editor tabs and the loaded flag, each
// behind its own lock (held for a copy, insert or replace and its file write, never across a
// remote call), and the lookup that turns a connection id into a DbTarget.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/live/session.hpp"
#include "core/modules/dbclient/store.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::ssh {
struct Session;
}

namespace quarn::app {

class AppState;

struct DbClient {
  std::mutex connections_mutex;
  std::vector<dbclient::DbConnection> connections;
  std::mutex history_mutex;
  dbclient::QueryHistory history;
  std::mutex passwords_mutex;
  std::map<std::string, std::string> passwords;
  dbclient::SessionTable sessions;
  std::mutex loaded_mutex;
  bool loaded = false;
  // The folder of both files; set from the application state before the first load.
  std::filesystem::path data_folder;
};

std::filesystem::path db_connections_file(const DbClient& client);
std::filesystem::path db_client_history_file(const DbClient& client);

// Reads both files once per run; later calls do nothing.
void load_db_client_store(DbClient& client, const std::filesystem::path& data_folder);

// The ids of the saved connections: they own the "database" secrets, so no server may take one.
std::set<std::string> db_connection_ids(DbClient& client, const std::filesystem::path& data_folder);

// Reads the connections file anew, as after a backup import has written it.
void reload_db_connections(DbClient& client, const std::filesystem::path& data_folder);

// Settles the connections that a backup import has just written: they follow the servers that
// the import gave new ids, and take new ids of their own where a server (`server_ids`) or the
// program already owns theirs.
void settle_restored_db_connections(DbClient& client,
                                    const std::map<std::string, std::string>& renamed_servers,
                                    const std::set<std::string>& server_ids);

std::expected<dbclient::DbConnection, std::string> find_db_connection(DbClient& client, const AppState& state,
                                                                    const std::string& id);
runtime::Task<std::expected<std::shared_ptr<ssh::Session>, std::string>> db_server_session(AppState& state,
                                                                                         std::string server_id);
std::optional<std::string> db_connection_password(DbClient& client, const AppState& state, const std::string& id);
// Keeps the password (an empty one too) in the cache for this run and stores it in the credential
// store; an absent password leaves both, an empty one leaves the credential store.
std::expected<void, std::string> dbclient_set_password(DbClient& client, const AppState& state, const std::string& id,
                                                       const std::optional<std::string>& password);
// The connection, its server's session and its saved password; the failure is the message text.
runtime::Task<std::expected<dbclient::DbTarget, std::string>> dbclient_session_for(DbClient& client, AppState& state,
                                                                                 std::string id);

// Ends the console sessions of the server's connections (a disconnect): their clients are
// ended on the server before the connection goes.
runtime::Task<void> end_server_db_sessions(DbClient& client, std::string server_id);

// Records a text that was run and returns the connection's list after it, newest first; nothing
// for a connection that no longer exists. Lock order: the history, then the connections.
std::vector<std::string> record_query_history(DbClient& client, const std::string& id, const std::string& text);

}  // namespace quarn::app
