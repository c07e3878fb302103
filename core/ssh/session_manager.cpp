/*
 * Keeps a pool of live SSH sessions by server id and hands one out while it is open and still fits
 * the server's settings. A request looks in the pool first and connects, under that server's own
 * lock, only when nothing there fits; the new session is checked and then pooled. Sessions leave
 * the pool before they are closed, so no later lookup returns one that is going away. The pool's
 * mutexes cover map work alone and are released before each co_await; only the per-server connect
 * lock is held across them.
 */
#include "core/ssh/session_manager.hpp"

#include <algorithm>

#include "core/ssh/exec.hpp"
#include "core/ssh/login_check.hpp"
#include "core/ssh/run_ends.hpp"

namespace quarn::ssh {

SessionManager::SessionManager(std::shared_ptr<secrets::CredentialStore> store,
                               uint64_t timeout_secs)
    : connect_timeout_secs(timeout_secs), credentials(std::move(store)) {}

// Two servers with equal text can share a connection. User deploy, host db, port 22, password
// login, no jump host and no key give "deploy@db:22||Password|".
std::string server_connection_signature(const store::Server& server) {
  return server.username + "@" + server.host + ":" + std::to_string(server.port) + "|" +
         server.jump_host.value_or("") + "|" +
         std::string(store::auth_method_word(server.auth_method)) + "|" +
         server.key_path.value_or("");
}

// An entry that does not fit stays in the map; session_manager_get_or_connect takes it out.
std::shared_ptr<Session> session_manager_get(SessionManager& manager, const store::Server& server) {
  std::lock_guard lock(manager.sessions_mutex);
  auto it = manager.sessions.find(server.id);
  if (it == manager.sessions.end() || it->second->closed()) return nullptr;
  if (server_connection_signature(it->second->server) != server_connection_signature(server))
    return nullptr;
  return it->second;
}

Task<std::expected<std::shared_ptr<Session>, ConnectError>> session_manager_get_or_connect(
    SessionManager& manager, store::Server server) {
  if (auto s = session_manager_get(manager, server)) co_return s;

  // The lock is shared out of the map, so waiting for it does not hold connect_locks_mutex and
  // connects to other servers go on.
  std::shared_ptr<AsyncMutex> connect_lock;
  {
    std::lock_guard lock(manager.connect_locks_mutex);
    auto& slot = manager.connect_locks[server.id];
    if (!slot) slot = std::make_shared<AsyncMutex>();
    connect_lock = slot;
  }
  co_await connect_lock->lock();
  // Gives the lock back on every way out, a failed connect included; otherwise later connects to
  // this server would wait forever.
  struct Unlock {
    AsyncMutex& m;
    ~Unlock() { m.unlock(); }
  } unlock{*connect_lock};

  // Whoever held the lock before may have connected meanwhile; without this second look each
  // waiter would replace the session just made.
  if (auto s = session_manager_get(manager, server)) co_return s;

  std::shared_ptr<Session> stale;
  {
    std::lock_guard lock(manager.sessions_mutex);
    if (auto it = manager.sessions.find(server.id); it != manager.sessions.end()) {
      stale = std::move(it->second);
      manager.sessions.erase(it);
    }
  }
  if (stale) co_await close_connection(*stale);

  auto secrets = secrets::load_server_secrets(*manager.credentials, server.id);
  // A setting of 0 gives 3 s, one of 30 gives 30 s.
  auto limit = std::chrono::seconds(std::max<uint64_t>(manager.connect_timeout_secs.load(), 3));
  auto connected = co_await ssh_connect_and_authenticate(server, secrets, limit);
  if (!connected) co_return std::unexpected(connected.error());
  // Done before pooling, so no other caller gets the session until the check has finished.
  auto checking = check_login(**connected, "true");
  co_await std::move(checking);
  {
    std::lock_guard lock(manager.sessions_mutex);
    manager.sessions[server.id] = *connected;
  }
  co_return *connected;
}

Task<ExecOutput> session_manager_run(SessionManager& manager, store::Server server,
                                     std::string command, std::optional<std::string> stdin_bytes,
                                     std::chrono::seconds limit, bool privileged,
                                     OutputBound bound) {
  auto session = co_await session_manager_get_or_connect(manager, std::move(server));
  // The connect error goes where the command's output would be, with exit code -1, so callers
  // handle one result type.
  if (!session) co_return ExecOutput{"", connect_error_text(session.error()), -1};
  co_return co_await ssh_exec_collect(**session, std::move(command), std::move(stdin_bytes), limit,
                                      privileged, bound);
}

Task<void> session_manager_drop(SessionManager& manager, std::string server_id) {
  std::shared_ptr<Session> removed;
  {
    std::lock_guard lock(manager.sessions_mutex);
    if (auto it = manager.sessions.find(server_id); it != manager.sessions.end()) {
      removed = std::move(it->second);
      manager.sessions.erase(it);
    }
  }
  if (!removed) co_return;
  // The order matters: the runs are stopped over the connection that the next step closes.
  auto ending = end_session_runs({removed});
  co_await std::move(ending);
  co_await close_connection(*removed);
}

Task<void> session_manager_close_all(SessionManager& manager) {
  std::unordered_map<std::string, std::shared_ptr<Session>> removed;
  {
    std::lock_guard lock(manager.sessions_mutex);
    removed.swap(manager.sessions);
  }
  std::vector<std::shared_ptr<Session>> sessions;
  for (auto& [id, session] : removed) sessions.push_back(session);
  // Passed as a copy, because the loop below still needs the list.
  auto ending = end_session_runs(sessions);
  co_await std::move(ending);
  for (auto& session : sessions) co_await close_connection(*session);
}

Task<void> session_manager_end_runs(SessionManager& manager) {
  // Shared pointers are copied, so a session dropped meanwhile stays valid until its runs have
  // ended.
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(manager.sessions_mutex);
    for (auto& [id, session] : manager.sessions) sessions.push_back(session);
  }
  auto ending = end_session_runs(std::move(sessions));
  co_await std::move(ending);
}

// Kept alive by the caller: session.
Task<void> close_connection(Session& session) {
  std::vector<std::shared_ptr<Session>> more;
  {
    std::lock_guard lock(session.more_mutex);
    // Taken out under the mutex, then closed without it; a second call finds the list empty.
    more.swap(session.more);
  }
  for (auto& further : more) {
    auto closing = close_connection(*further);
    co_await std::move(closing);
  }
  if (session.client) co_await session.client->disconnect();
}

}  // namespace quarn::ssh
