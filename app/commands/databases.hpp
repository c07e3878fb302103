#pragma once
// The database-server commands and what they share: the engine facts of each server's cached
// detection, the administrator sign-ins, and the runner that runs SQL or a mongosh program as an
// engine's administrator.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "app/ipc/command.hpp"
#include "core/store/server.hpp"
#include "core/modules/databases/admin_runner.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::app {

struct AppServices;

// Whether the server's login can act as root (login_can_sudo), a login without sudo failing with
// the administrator message.
runtime::Task<std::expected<void, std::string>> require_db_sudo(AppServices& services, std::string id);

// Runs the detection script (sudo when the login can use it), caches and answers the record.
runtime::Task<std::expected<databases::DbDetection, std::string>> detect_db_engines(
    AppServices& services, std::string id);
// The cached detection, or a new one when the server has none.
runtime::Task<std::expected<databases::DbDetection, std::string>> detection_for_server(
    AppServices& services, std::string id);

// The engine's record of the server's detection (an empty one for an engine not found).
runtime::Task<std::expected<databases::DbEngineRecord, std::string>> engine_record_for(
    AppServices& services, std::string id, databases::DbServerEngine engine);

// A command or script run with root rights: through sudo unless the login is root.
runtime::Task<ssh::ExecOutput> run_db_root(AppServices& services, store::Server server, std::string script,
                                           std::optional<std::string> input, std::chrono::seconds limit);

std::optional<databases::SignIn> signed_in_credentials(AppServices& services, const std::string& id,
                                                       databases::DbServerEngine engine);

// SQL (MySQL, MariaDB, PostgreSQL) or a mongosh function body (MongoDB) as the administrator:
// the stored sign-in, else the local superuser through sudo.
runtime::Task<std::expected<databases::DbAdminOutput, databases::DbError>> run_db_admin(
    AppServices& services, std::string id, databases::DbServerEngine engine, std::string script,
    std::optional<std::string> database, std::chrono::seconds limit, bool force);

// A root-only file on the server holding the signed-in credentials in the form the engine's dump
// and restore tools read; none without credentials or for Redis. The root script that uses it
// begins with credentials_file_prelude, which removes it when the script ends.
runtime::Task<std::expected<std::optional<std::string>, std::string>> write_admin_credentials_file(
    AppServices& services, const store::Server& server, databases::DbServerEngine engine,
    const std::optional<databases::SignIn>& credentials);

// The argument decoders shared by the commands.
std::expected<databases::DbServerEngine, std::string> engine_arg(ipc::Call& call);
ipc::Json db_rejection(const databases::DbError& error);

runtime::Task<ipc::CommandReply> db_detect(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_sign_in(ipc::Call& call);
ipc::CommandReply db_sign_out(ipc::Call& call);
ipc::CommandReply db_generate_password(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_load(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_charsets(ipc::Call& call);

runtime::Task<ipc::CommandReply> db_drop_database(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_create_database(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_create_user(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_change_password(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_grant(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_revoke(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_drop_user(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_create_with_user(ipc::Call& call);

runtime::Task<ipc::CommandReply> db_service(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_restart_verify(ipc::Call& call);

runtime::Task<ipc::CommandReply> db_check_updates(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_package_task(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_set_aside(ipc::Call& call);

runtime::Task<ipc::CommandReply> db_backup(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_backups(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_restore(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_delete_backup(ipc::Call& call);

runtime::Task<ipc::CommandReply> db_config_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_config_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_config_restore(ipc::Call& call);

runtime::Task<ipc::CommandReply> db_redis(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_redis_apply(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_redis_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> db_redis_flush(ipc::Call& call);

}  // namespace quarn::app
