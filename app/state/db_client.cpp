#include "app/state/db_client.hpp"

#include <algorithm>

#include "app/state/app_state.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/id_text.hpp"

namespace quarn::app {

namespace {

std::filesystem::path folder_of(const AppState& state) { return state.servers_file().parent_path(); }

secrets::CredentialStore& credential_store(const AppState& state) { return *state.sessions->credentials; }

}  // namespace

std::filesystem::path db_connections_file(const DbClient& client) {
  return client.data_folder / "db-connections.json";
}

std::filesystem::path db_client_history_file(const DbClient& client) {
  return client.data_folder / "db-client-history.json";
}

void load_db_client_store(DbClient& client, const std::filesystem::path& data_folder) {
  // Held for the whole load, so a second caller arriving meanwhile waits and then finds everything
  // in place. The first folder given stays in use; later calls return without looking at theirs.
  std::lock_guard loaded(client.loaded_mutex);
  if (client.loaded) return;
  client.data_folder = data_folder;
  auto connections = dbclient::load_db_connections(db_connections_file(client));
  {
    std::lock_guard lock(client.connections_mutex);
    client.connections = std::move(connections);
  }
  auto history = dbclient::load_db_client_history(db_client_history_file(client));
  {
    std::lock_guard lock(client.history_mutex);
    client.history = std::move(history);
  }
  // Set last, so a load that ends in an exception is tried again by the next call.
  client.loaded = true;
}

std::set<std::string> db_connection_ids(DbClient& client, const std::filesystem::path& data_folder) {
  // Must come before the lock below, because loading takes connections_mutex itself.
  load_db_client_store(client, data_folder);
  std::set<std::string> ids;
  std::lock_guard lock(client.connections_mutex);
  for (const auto& connection : client.connections) ids.insert(connection.id);
  return ids;
}

// The load makes sure the folder is set; on first use the file is therefore read twice. The second
// read happens outside the lock, and the histories stay as they are.
void reload_db_connections(DbClient& client, const std::filesystem::path& data_folder) {
  load_db_client_store(client, data_folder);
  auto list = dbclient::load_db_connections(db_connections_file(client));
  std::lock_guard lock(client.connections_mutex);
  client.connections = std::move(list);
}

// Relies on the store being loaded already, since the path it saves to comes from the client's
// folder, which is not set here.
void settle_restored_db_connections(DbClient& client,
                                    const std::map<std::string, std::string>& renamed_servers,
                                    const std::set<std::string>& server_ids) {
  std::lock_guard lock(client.connections_mutex);
  bool changed = false;
  for (auto& connection : client.connections) {
    // One lookup for each connection: with "a" renamed to "b", a connection on "a" moves to "b"
    // and is not looked up again, even if "b" is itself in the map.
    if (auto moved = renamed_servers.find(connection.server_id); moved != renamed_servers.end()) {
      connection.server_id = moved->second;
      changed = true;
    }
    // A connection's id must not be a reserved owner name or equal a server's id, so a clash gets
    // a fresh id.
    if (secrets::is_reserved_owner(connection.id) || server_ids.contains(connection.id)) {
      connection.id = text::new_id_text();
      changed = true;
    }
  }
  // The result is dropped on purpose: if the write fails, the corrected list still holds in
  // memory.
  if (changed) (void)dbclient::save_db_connections(db_connections_file(client), client.connections);
}

// Returns a copy, which stays valid when the list is changed or reloaded after the lock is
// released.
std::expected<dbclient::DbConnection, std::string> find_db_connection(DbClient& client, const AppState& state,
                                                                    const std::string& id) {
  load_db_client_store(client, folder_of(state));
  std::lock_guard lock(client.connections_mutex);
  for (const auto& connection : client.connections)
    if (connection.id == id) return connection;
  return std::unexpected(std::string("This connection no longer exists."));
}

// Reuses the server's pooled session or connects, and turns both a missing server and a failed
// connect into a plain sentence for the caller.
runtime::Task<std::expected<std::shared_ptr<ssh::Session>, std::string>> db_server_session(AppState& state,
                                                                                         std::string server_id) {
  auto server = app_state_server_by_id(state, server_id);
  if (!server) co_return std::unexpected(server.error());
  auto connecting = ssh::session_manager_get_or_connect(*state.sessions, std::move(*server));
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  co_return std::move(*session);
}

// Memory comes first, then the credential store, which is asked without holding the lock. A
// password found there is kept for the next call; a missing one is not noted, so the store is
// asked again each time.
std::optional<std::string> db_connection_password(DbClient& client, const AppState& state, const std::string& id) {
  {
    std::lock_guard lock(client.passwords_mutex);
    if (auto hit = client.passwords.find(id); hit != client.passwords.end()) return hit->second;
  }
  auto saved = secrets::secret_get_kind(credential_store(state), secrets::SecretKind::database, id);
  if (!saved) return std::nullopt;
  std::lock_guard lock(client.passwords_mutex);
  client.passwords.insert_or_assign(id, *saved);
  return saved;
}

// Without a value the password leaves memory and the store is given none. An empty one is
// remembered in memory, so db_connection_password answers "" without asking the store, but is not
// stored. Memory changes first, so a store error that is returned does not undo it.
std::expected<void, std::string> dbclient_set_password(DbClient& client, const AppState& state, const std::string& id,
                                                       const std::optional<std::string>& password) {
  {
    std::lock_guard lock(client.passwords_mutex);
    if (password)
      client.passwords.insert_or_assign(id, *password);
    else
      client.passwords.erase(id);
  }
  const bool stored = password && !password->empty();
  return secrets::secret_set_kind(credential_store(state), secrets::SecretKind::database, id,
                                  stored ? password : std::nullopt);
}

runtime::Task<std::expected<dbclient::DbTarget, std::string>> dbclient_session_for(DbClient& client, AppState& state,
                                                                                 std::string id) {
  // The connection is looked up first, so no SSH connect is started for an id that no longer
  // exists.
  auto connection = find_db_connection(client, state, id);
  if (!connection) co_return std::unexpected(connection.error());
  auto opening = db_server_session(state, connection->server_id);
  auto session = co_await std::move(opening);
  if (!session) co_return std::unexpected(session.error());
  dbclient::DbTarget target;
  // No known password becomes an empty one, not an error.
  target.password = db_connection_password(client, state, id).value_or("");
  target.connection = std::move(*connection);
  target.session = std::move(*session);
  co_return target;
}

// Returns the connection's updated history, or an empty list when the connection is gone.
std::vector<std::string> record_query_history(DbClient& client, const std::string& id, const std::string& text) {
  // A run may outlast the deletion of its connection; the deletion drops the history and the
  // record under this lock, so that nothing is recorded afterwards under an id nothing can clear.
  std::lock_guard lock(client.history_mutex);
  {
    // Taken inside the history lock; code that needs both must keep this order or two threads can
    // block each other. It is released before the file is written.
    std::lock_guard connections(client.connections_mutex);
    if (std::ranges::none_of(client.connections, [&](const dbclient::DbConnection& c) { return c.id == id; }))
      return {};
  }
  // Creates an empty list on the connection's first recorded query.
  auto& list = client.history[id];
  dbclient::add_to_history(list, text);
  // Copied while the lock is held, since the reference points into the shared map.
  std::vector<std::string> copy = list;
  (void)dbclient::save_db_client_history(db_client_history_file(client), client.history);
  return copy;
}

runtime::Task<void> end_server_db_sessions(DbClient& client, std::string server_id) {
  std::set<std::string> ids;
  {
    std::lock_guard lock(client.connections_mutex);
    for (const auto& c : client.connections)
      if (c.server_id == server_id) ids.insert(c.id);
  }
  if (ids.empty()) co_return;
  auto ending = dbclient::end_sessions_of(client.sessions, std::move(ids));
  co_await std::move(ending);
}

}  // namespace quarn::app
