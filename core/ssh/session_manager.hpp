#pragma once
// The pool of live sessions: at most one connection per saved server, shared by every feature
// that works on it. A pooled session is reused while it is open and was made for the server's
// current connection settings; connects run one at a time per server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

class SessionManager {
 public:
  SessionManager(std::shared_ptr<secrets::CredentialStore> store, uint64_t timeout_secs);

  // The setting sshTimeoutSeconds; connects use at least 3 s.
  std::atomic<uint64_t> connect_timeout_secs;

  std::shared_ptr<secrets::CredentialStore> credentials;

  std::mutex sessions_mutex;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;

  std::mutex connect_locks_mutex;
  std::unordered_map<std::string, std::shared_ptr<AsyncMutex>> connect_locks;
};

// "user@host:port|jumpHost|Password|keyPath" (absent jump host or key path: empty field).
std::string server_connection_signature(const store::Server& server);

// The pooled session while it is open and made for these settings; never connects.
std::shared_ptr<Session> session_manager_get(SessionManager& manager, const store::Server& server);

Task<std::expected<std::shared_ptr<Session>, ConnectError>> session_manager_get_or_connect(
    SessionManager& manager, store::Server server);

// Gets or connects, then runs the command; a connection failure comes back as the output.
Task<ExecOutput> session_manager_run(SessionManager& manager, store::Server server,
                                     std::string command, std::optional<std::string> stdin_bytes,
                                     std::chrono::seconds limit, bool privileged,
                                     OutputBound bound = {});

// Both end the runs registered on the sessions (core/ssh/run_ends) before they disconnect.
Task<void> session_manager_drop(SessionManager& manager, std::string server_id);
Task<void> session_manager_close_all(SessionManager& manager);
// Ends the registered runs of every pooled session and keeps the sessions (quarn-ipc at the end
// of its input, before it waits for the requests that those runs hold).
Task<void> session_manager_end_runs(SessionManager& manager);

// Sends the disconnect of the session's connection; an ended connection is left alone.
Task<void> close_connection(Session& session);

}  // namespace quarn::ssh
