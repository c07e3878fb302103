#pragma once
// The database-server reads and the administrator sign-in: the detection with the login's rights
// and the signed-in names, a sign-in tested before it is kept, an engine's databases and
// accounts, and its character sets.
#include <expected>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::databases {

// A fresh detection, whether the login can use sudo, the signed-in user of each engine and the
// install blockers of the engines not found.
runtime::Task<std::expected<json::Document, std::string>> detect_databases(DbAccess access,
                                                                           std::string id);

// Keeps the sign-in once a test statement ran with it; a failed test puts back the sign-in it
// replaced. Refused before anything is kept when the password or user would spill into the
// client's input.
runtime::Task<std::expected<void, DbError>> sign_in(DbAccess access, std::string id,
                                                    DbServerEngine engine, std::string user,
                                                    std::string password);

void sign_out(DbState& state, const std::string& id, DbServerEngine engine);

// The engine's databases and accounts (MySQL's with their grants).
runtime::Task<std::expected<json::Document, DbError>> load_databases(DbAccess access,
                                                                     std::string id,
                                                                     DbServerEngine engine);

runtime::Task<std::expected<json::Document, DbError>> load_charsets(DbAccess access,
                                                                    std::string id,
                                                                    DbServerEngine engine);

}  // namespace quarn::databases
