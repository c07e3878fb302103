/*
 * Runs detection and administrator scripts on a database server over the shared SSH sessions. An
 * administrator run looks the server up by id, takes the engine's record from the cached detection
 * (running the detection script when there is none), asks whether the login can use sudo, and then
 * starts the client with the stored sign-in or as the local superuser. The detections and the
 * sign-ins live in DbState, each behind its own mutex, and a lock ends before the next co_await. A
 * sign-in that the engine refuses is taken out of that state again.
 */
#include "core/modules/databases/admin_access.hpp"

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::databases {

using std::chrono::seconds;

// false is an answer, not a failure: an error means that the lookup or the probe itself didn't
// work.
runtime::Task<std::expected<bool, std::string>> login_can_sudo(DbAccess access, std::string id) {
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto asking = ssh::session_manager_can_sudo(access.sessions, std::move(*server));
  co_return co_await std::move(asking);
}

runtime::Task<std::expected<void, std::string>> require_db_sudo(DbAccess access, std::string id) {
  auto probe = login_can_sudo(access, std::move(id));
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  if (!*can_sudo) co_return std::unexpected(std::string(admin_message));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<store::Server, std::string>> root_server(DbAccess access, std::string id) {
  // Looked up before the privilege check, so an unknown id fails without a connection.
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto require = require_db_sudo(access, id);
  if (auto allowed = co_await std::move(require); !allowed)
    co_return std::unexpected(allowed.error());
  co_return std::move(*server);
}

runtime::Task<std::expected<RootTarget, std::string>> root_target(DbAccess access, std::string id) {
  // The privilege check comes first: a login without sudo ends here, before a detection with fewer
  // rights could run and be cached.
  auto find = root_server(access, id);
  auto server = co_await std::move(find);
  if (!server) co_return std::unexpected(server.error());
  auto detect = detection_for_server(access, id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return RootTarget{std::move(*server), std::move(*detection)};
}

runtime::Task<std::expected<DbDetection, std::string>> detect_db_engines(DbAccess access,
                                                                         std::string id) {
  // The answer decides how the script runs, not whether it runs: without sudo it goes ahead with
  // the login's own rights.
  auto probe = login_can_sudo(access, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto run = ssh::session_manager_run(access.sessions, std::move(*server),
                                      std::string(db_detection_script()), std::nullopt,
                                      seconds(45), *can_sudo, ssh::kScriptOutputBound);
  const ssh::ExecOutput output = co_await std::move(run);
  // Success is judged by the parser; the exit code is not looked at here. A failure returns before
  // the cache is touched, so an earlier detection stays.
  auto detection = parse_db_detection(output.stdout_text);
  if (!detection) co_return std::unexpected(ssh::exec_output_error_text(output));
  {
    std::lock_guard lock(access.state.detections_mutex);
    access.state.db_detections.insert_or_assign(id, *detection);
  }
  co_return std::move(*detection);
}

runtime::Task<std::expected<DbDetection, std::string>> detection_for_server(DbAccess access,
                                                                            std::string id) {
  {
    // The lock must end before detect_db_engines starts, as that function takes the same mutex,
    // and a std::mutex can't be locked twice by one thread. Two calls that both find no entry each
    // run the script, and the later result stays cached.
    std::lock_guard lock(access.state.detections_mutex);
    if (auto it = access.state.db_detections.find(id); it != access.state.db_detections.end())
      co_return it->second;
  }
  auto detect = detect_db_engines(access, std::move(id));
  auto detection = co_await std::move(detect);
  co_return detection;
}

runtime::Task<std::expected<DbEngineRecord, std::string>> engine_record_for(DbAccess access,
                                                                            std::string id,
                                                                            DbServerEngine engine) {
  auto detect = detection_for_server(access, std::move(id));
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return engine_record_in(*detection, engine);
}

// Asks for sudo without checking that the login has it; root_server and require_db_sudo make that
// check.
runtime::Task<ssh::ExecOutput> run_db_root(DbAccess access, store::Server server,
                                           std::string script, std::optional<std::string> input,
                                           seconds limit) {
  return ssh::session_manager_run(access.sessions, std::move(server), std::move(script),
                                  std::move(input), limit, true);
}

runtime::Task<ssh::ExecOutput> run_db_script(DbAccess access, store::Server server,
                                             std::string script, std::optional<std::string> input,
                                             seconds limit, bool privileged) {
  return ssh::session_manager_run(access.sessions, std::move(server), std::move(script),
                                  std::move(input), limit, privileged);
}

std::optional<SignIn> signed_in_credentials(DbState& state, const std::string& id,
                                            DbServerEngine engine) {
  std::lock_guard lock(state.sign_ins_mutex);
  auto it = state.db_sign_ins.find(sign_in_key(id, engine));
  if (it == state.db_sign_ins.end()) return std::nullopt;
  // A copy, so the caller can go on using it after the lock has ended, even when another call
  // erases the entry.
  return it->second;
}

runtime::Task<std::expected<DbAdminOutput, DbError>> run_db_admin(
    DbAccess access, std::string id, DbServerEngine engine, std::string script,
    std::optional<std::string> database, seconds limit, bool force) {
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(db_fail(server.error()));
  auto find = engine_record_for(access, id, engine);
  auto found = co_await std::move(find);
  if (!found) co_return std::unexpected(db_fail(found.error()));
  const DbEngineRecord record = std::move(*found);
  const auto sign_in = signed_in_credentials(access.state, id, engine);
  auto probe = login_can_sudo(access, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(db_fail(can_sudo.error()));
  // Without a stored sign-in the SQL engines are entered as the local superuser, which needs sudo.
  // MongoDB is let through because mongosh_admin_invocation asks for no sudo, with or without a
  // sign-in. The flag true is also what a refused sign-in returns below.
  if (!sign_in && engine != DbServerEngine::mongo && !*can_sudo)
    co_return std::unexpected(
        DbError{std::string(admin_message) + std::string(sign_in_sentence), true});
  AdminInvocation invocation;
  // `force` reaches the MySQL and MariaDB client alone, and MongoDB gets no database. The
  // invocation carries its own limit, which for MongoDB can be longer than the one passed in.
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      invocation = mysql_admin_invocation(record, sign_in, script, database, limit, force);
      break;
    case DbServerEngine::postgres:
      invocation = psql_admin_invocation(record, sign_in, script, database, limit);
      break;
    case DbServerEngine::mongo:
      invocation = mongosh_admin_invocation(record, sign_in, script, limit);
      break;
    case DbServerEngine::redis: co_return std::unexpected(db_fail(std::string(not_supported)));
  }
  auto run = ssh::session_manager_run(access.sessions, std::move(*server),
                                      std::move(invocation.command),
                                      std::move(invocation.stdin_text), invocation.limit,
                                      invocation.sudo);
  const ssh::ExecOutput output = co_await std::move(run);
  auto outcome = read_admin_outcome(engine, output);
  if (outcome) co_return std::move(*outcome);
  if (is_authentication_failure(engine, outcome.error())) {
    {
      // Forgets the refused sign-in, so the next call doesn't read it again. Erasing a key that
      // isn't there does nothing, which covers a refusal without a stored sign-in.
      std::lock_guard lock(access.state.sign_ins_mutex);
      access.state.db_sign_ins.erase(sign_in_key(id, engine));
    }
    co_return std::unexpected(DbError{outcome.error(), true});
  }
  co_return std::unexpected(db_fail(outcome.error()));
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> write_admin_credentials_file(
    DbAccess access, const store::Server& server, DbServerEngine engine,
    const std::optional<SignIn>& credentials) {
  if (!credentials) co_return std::optional<std::string>();
  auto content = credentials_file_content(engine, credentials->user, credentials->password);
  if (!content) co_return std::optional<std::string>();
  // The credentials travel on stdin, which keeps them out of the command's arguments.
  auto run = ssh::session_manager_run(access.sessions, server,
                                      std::string(credentials_file_command), std::move(*content),
                                      seconds(20), true);
  const ssh::ExecOutput output = co_await std::move(run);
  const std::string path(text::trim_unicode(output.stdout_text));
  // The printed path is checked as well as the exit code, since a root script is going to use it:
  // other text on stdout counts as a failure even with exit code 0.
  if (output.exit_code == 0 && is_credentials_file_path(path))
    co_return std::optional<std::string>(path);
  co_return std::unexpected("Could not pass the admin credentials to the server: " +
                            ssh::exec_output_error_text(output));
}

}  // namespace quarn::databases
