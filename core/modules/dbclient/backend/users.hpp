#pragma once
// Database accounts: the record of one account, the five account actions, the statement of each
// action per engine, the users query and its readers.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"
#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::dbclient {

struct DbUser {
  std::string name;
  std::optional<std::string> host;  // MySQL only
  std::string attributes;           // PostgreSQL only
  bool operator==(const DbUser&) const = default;
};

struct UserAction {
  enum class Kind { create, password, drop, grant, revoke };
  Kind kind = Kind::create;
  std::string name;      // create
  std::string host;      // create
  std::string password;  // create, password
  DbUser user;           // password, drop, grant, revoke
  std::string database;  // grant, revoke
};

json::Document db_user_to_json(const DbUser& user);
json::Status decode(const json::Document& value, DbUser& out);
json::Status decode(const json::Document& value, UserAction& out);

// 'name'@'host' as MySQL string literals; an absent host is '%'.
std::string mysql_account_name(const DbUser& user);
// The statement, without ";". On MySQL a grant or revoke names the database with "_" and "%"
// escaped, so that they match only themselves.
std::string user_action_sql(DbEngine engine, const UserAction& action);
// The same with every occurrence of the password's literal replaced by six bullets in quotes.
std::string user_action_sql_masked(DbEngine engine, const UserAction& action);

// The statements of a MySQL revoke, given what SHOW GRANTS listed for the account: a database
// grant is kept as the text it was made with, so a grant made elsewhere on `shop_x` is revoked
// by that name and one made here by `shop\_x`; with neither listed, the escaped form, whose
// refusal by the server is the answer.
std::vector<std::string> mysql_revoke_statements(const QueryResult& grants, const UserAction& action);

// The text the apply sends: the action's statement, or, for a MySQL revoke, the statements for
// the grants that SHOW GRANTS lists now, one a line. Kept alive by the caller: target, action.
runtime::Task<std::expected<std::string, std::string>> user_action_text(const DbTarget& target,
                                                                        const UserAction& action,
                                                                        std::chrono::seconds limit);
// What the preview shows: that text, with a password masked.
runtime::Task<std::expected<std::string, std::string>> user_action_preview(const DbTarget& target,
                                                                           const UserAction& action,
                                                                           std::chrono::seconds limit);

// Runs the action's statement; a MySQL revoke reads the account's grants first. The error text
// of the run, or none. Kept alive by the caller: target.
runtime::Task<std::optional<std::string>> apply_user_action(const DbTarget& target, UserAction action,
                                                   std::chrono::seconds limit);

inline constexpr std::string_view mysql_users_query = "SELECT User, Host FROM mysql.user ORDER BY User, Host";
inline constexpr std::string_view postgres_users_query =
    "SELECT rolname, concat_ws(', ', CASE WHEN rolsuper THEN 'superuser' END, CASE WHEN rolcanlogin THEN 'login' "
    "ELSE 'no login' END, CASE WHEN rolcreatedb THEN 'create db' END, CASE WHEN rolcreaterole THEN 'create role' "
    "END) FROM pg_roles WHERE rolname !~ '^pg_' ORDER BY 1";

std::vector<DbUser> mysql_users(const QueryResult& result);
std::vector<DbUser> postgres_users(const QueryResult& result);

// What one account may do: MySQL's own GRANT statements, or for a PostgreSQL role its
// memberships and its rights on each database.
std::string mysql_grants_sql(const DbUser& user);
std::string postgres_grants_sql(const DbUser& user);
std::vector<std::string> mysql_grant_lines(const QueryResult& result);
std::vector<std::string> postgres_grant_lines(const QueryResult& result);

}  // namespace quarn::dbclient
