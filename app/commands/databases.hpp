#pragma once
// The database-server commands and what they share: the module's access to this process's state
// and the decoding and encoding of engines and rejections.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "app/ipc/command.hpp"
#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/engine.hpp"

namespace quarn::app {

struct AppServices;

// The session pool, the database state and the library of this process, for the database
// module's operations.
databases::DbAccess db_access(AppServices& services);

// The argument decoders shared by the commands.
std::expected<databases::DbServerEngine, std::string> engine_arg(ipc::Call& call);
ipc::Json db_rejection(const databases::DbError& error);
// The answer, or the rejection as the page reads it.
ipc::CommandReply db_reply(std::expected<json::Document, databases::DbError> reply);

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
