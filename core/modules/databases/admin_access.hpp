#pragma once
// What every database-server operation shares: each server's cached engine detection, the
// administrator sign-ins, the privilege check, and the runner that runs SQL or a mongosh program
// as an engine's administrator.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/modules/databases/admin_runner.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::databases {

// The database servers' per-server state, in memory only: each server's newest engine detection
// and the administrator sign-ins ("{server id}|{sign-in name}" to user and password). Each map's
// mutex is held for one lookup, insert or removal, never while a script runs.
struct DbState {
  std::mutex detections_mutex;
  std::map<std::string, DbDetection> db_detections;

  std::mutex sign_ins_mutex;
  std::unordered_map<std::string, SignIn> db_sign_ins;
};

// The library's server with this id, or the sentence the page shows.
using ServerLookup = std::function<std::expected<store::Server, std::string>(const std::string&)>;

// The session pool, the state and the library the operations work on; all outlive every
// operation. The server is looked up by id at each step, as the library may change meanwhile.
struct DbAccess {
  ssh::SessionManager& sessions;
  DbState& state;
  ServerLookup server_by_id;
};

// Whether the server's login can act as root (root, sudo without or with the saved password),
// connecting when needed.
runtime::Task<std::expected<bool, std::string>> login_can_sudo(DbAccess access, std::string id);

// The same, a login without sudo failing with the administrator message.
runtime::Task<std::expected<void, std::string>> require_db_sudo(DbAccess access, std::string id);

// The server with this id, once its login is found able to act as root.
runtime::Task<std::expected<store::Server, std::string>> root_server(DbAccess access, std::string id);

struct RootTarget {
  store::Server server;
  DbDetection detection;
};
// The same with the server's detection (the cached one when there is one): what an operation
// that changes an engine starts from.
runtime::Task<std::expected<RootTarget, std::string>> root_target(DbAccess access, std::string id);

// Runs the detection script (sudo when the login can use it), caches and answers the record.
runtime::Task<std::expected<DbDetection, std::string>> detect_db_engines(DbAccess access,
                                                                         std::string id);
// The cached detection, or a new one when the server has none.
runtime::Task<std::expected<DbDetection, std::string>> detection_for_server(DbAccess access,
                                                                            std::string id);

// The engine's record of the server's detection (an empty one for an engine not found).
runtime::Task<std::expected<DbEngineRecord, std::string>> engine_record_for(DbAccess access,
                                                                            std::string id,
                                                                            DbServerEngine engine);

// A command or script run with root rights: through sudo unless the login is root.
runtime::Task<ssh::ExecOutput> run_db_root(DbAccess access, store::Server server,
                                           std::string script, std::optional<std::string> input,
                                           std::chrono::seconds limit);

// A command or script run on the server, with root rights when `privileged`.
runtime::Task<ssh::ExecOutput> run_db_script(DbAccess access, store::Server server,
                                             std::string script, std::optional<std::string> input,
                                             std::chrono::seconds limit, bool privileged);

std::optional<SignIn> signed_in_credentials(DbState& state, const std::string& id,
                                            DbServerEngine engine);

// SQL (MySQL, MariaDB, PostgreSQL) or a mongosh function body (MongoDB) as the administrator:
// the stored sign-in, else the local superuser through sudo.
runtime::Task<std::expected<DbAdminOutput, DbError>> run_db_admin(
    DbAccess access, std::string id, DbServerEngine engine, std::string script,
    std::optional<std::string> database, std::chrono::seconds limit, bool force);

// A root-only file on the server holding the signed-in credentials in the form the engine's dump
// and restore tools read; none without credentials or for Redis. The root script that uses it
// begins with credentials_file_prelude, which removes it when the script ends.
// Kept alive by the caller: server, credentials.
runtime::Task<std::expected<std::optional<std::string>, std::string>> write_admin_credentials_file(
    DbAccess access, const store::Server& server, DbServerEngine engine,
    const std::optional<SignIn>& credentials);

}  // namespace quarn::databases
