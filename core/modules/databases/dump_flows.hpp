#pragma once
// Dumps of one database in the engine's root-only folder on the server: what a backup or restore
// task runs (with the credentials file its script removes), listing and deleting them.
#include <expected>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/dumps.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/server.hpp"

namespace quarn::databases {

// A backup or restore task to start as root, and the credentials file written for it.
struct DumpTask {
  store::Server server;
  std::optional<DumpCredentials> credentials;
  std::string title;
  std::string script;
};

runtime::Task<std::expected<DumpTask, std::string>> plan_backup(DbAccess access, std::string id,
                                                                DbServerEngine engine,
                                                                std::string database);

runtime::Task<std::expected<DumpTask, std::string>> plan_restore(DbAccess access, std::string id,
                                                                 DbServerEngine engine,
                                                                 std::string file,
                                                                 std::string database);

// A task that could not start removes now the credentials file its script would have removed.
runtime::Task<void> discard_dump_task(DbAccess access, DumpTask task);

runtime::Task<std::expected<json::Document, std::string>> list_backups(DbAccess access,
                                                                       std::string id,
                                                                       DbServerEngine engine);

runtime::Task<std::expected<void, std::string>> delete_backup(DbAccess access, std::string id,
                                                              DbServerEngine engine,
                                                              std::string file);

}  // namespace quarn::databases
