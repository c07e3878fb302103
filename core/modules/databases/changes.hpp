#pragma once
// The changes to databases and accounts: create and drop databases, users, grants, passwords,
// and the one-step database with its user and its undo-free order (each step's failure says what
// was already made). Every check runs before anything reaches the server; every value enters a
// statement through the quoting forms.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/statements.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::databases {

using DbResult = std::expected<void, DbError>;

struct NewDatabase {
  std::string name;
  std::string charset;
  std::string collation;
  std::optional<std::string> owner;
  std::optional<std::string> encoding;
  std::string collection;
};

std::expected<NewDatabase, std::string> decode_new_database(const json::Document& value);

runtime::Task<DbResult> drop_database(DbAccess access, std::string id, DbServerEngine engine,
                                      std::string name, bool force);

runtime::Task<DbResult> create_database(DbAccess access, std::string id, DbServerEngine engine,
                                        NewDatabase wanted);

runtime::Task<DbResult> create_db_user(DbAccess access, std::string id, DbServerEngine engine,
                                       std::string name, std::string scope, std::string password);

runtime::Task<DbResult> change_db_password(DbAccess access, std::string id, DbServerEngine engine,
                                           std::string name, std::string scope,
                                           std::string password);

runtime::Task<DbResult> grant_db_access(DbAccess access, std::string id, DbServerEngine engine,
                                        std::string user, std::string scope, std::string database,
                                        AccessScope level);

runtime::Task<DbResult> revoke_db_access(DbAccess access, std::string id, DbServerEngine engine,
                                         std::string user, std::string scope,
                                         RevokeTarget target);

// PostgreSQL first releases the role's objects in each of `databases` (those not accepting
// connections are passed over).
runtime::Task<DbResult> drop_db_user(DbAccess access, std::string id, DbServerEngine engine,
                                     std::string name, std::string scope,
                                     std::vector<std::string> databases);

// Creates the database and its user with all rights on it, and answers how to connect.
runtime::Task<std::expected<json::Document, DbError>> create_database_with_user(
    DbAccess access, std::string id, DbServerEngine engine, std::string database,
    std::string user, std::string scope, std::string password);

}  // namespace quarn::databases
