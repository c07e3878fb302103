#pragma once
// An engine's configuration files on the server: read for the editor, saved with a backup copy
// beside them, and a backup copy put back. Only files the detection reported for the engine are
// touched.
#include <expected>
#include <string>

#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::databases {

// The file's text, as root when the login can.
runtime::Task<std::expected<std::string, std::string>> read_engine_config(DbAccess access,
                                                                          std::string id,
                                                                          DbServerEngine engine,
                                                                          std::string path);

// Backs the file up, then writes `text` over it; answers the backup's path.
runtime::Task<std::expected<std::string, std::string>> save_engine_config(DbAccess access,
                                                                          std::string id,
                                                                          DbServerEngine engine,
                                                                          std::string path,
                                                                          std::string text);

// Puts the backup copy `backup` of the file back in its place.
runtime::Task<std::expected<void, std::string>> restore_engine_config(DbAccess access,
                                                                      std::string id,
                                                                      DbServerEngine engine,
                                                                      std::string path,
                                                                      std::string backup);

}  // namespace quarn::databases
