#pragma once
// The statements and mongosh bodies of the account and database changes, every value quoted by
// the forms of names.hpp.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

enum class AccessScope { owner, all, read_only };
std::expected<AccessScope, std::string> decode_access_scope(const json::Document& value);

// None for Redis.
std::optional<std::string> drop_database_statement(DbServerEngine engine, std::string_view name, bool force);

std::string mysql_grant_sql(std::string_view user, std::string_view host, std::string_view database,
                            AccessScope access);
// Run without a database, before the schema grants.
std::string pg_database_grant_sql(std::string_view role, std::string_view database, AccessScope access);
// Run inside the database.
std::string pg_schema_grants_sql(std::string_view role, AccessScope access);
std::string pg_default_privileges_sql(std::string_view verb, std::string_view privilege,
                                      std::string_view objects, std::string_view preposition,
                                      std::string_view role);
std::string mongo_grant_script(std::string_view auth_database, std::string_view user,
                               std::string_view database, AccessScope access);

std::string mysql_revoke_database_sql(std::string_view quoted_database, std::string_view user,
                                      std::string_view host);
// A whole backtick-quoted name: `...` with backticks inside doubled, nothing around it.
bool is_backtick_quoted_name(std::string_view text);
std::string pg_revoke_schema_sql(std::string_view role);
std::string pg_revoke_database_sql(std::string_view role, std::string_view database, bool is_owner);
std::string mongo_revoke_script(std::string_view auth_database, std::string_view user,
                                std::string_view role, std::string_view database);

// None for Redis (refused by the name check before).
std::optional<std::string> create_user_statement(DbServerEngine engine, std::string_view name,
                                                 std::string_view scope, std::string_view password);
std::optional<std::string> change_password_statement(DbServerEngine engine, std::string_view name,
                                                     std::string_view scope, std::string_view password);
std::optional<std::string> drop_user_statement(DbServerEngine engine, std::string_view name,
                                               std::string_view scope);
std::string pg_release_role_sql(std::string_view role);

std::string mysql_create_database_sql(std::string_view name, std::string_view charset,
                                      std::string_view collation);
std::string pg_create_database_sql(std::string_view name, const std::optional<std::string>& owner,
                                   const std::optional<std::string>& encoding);
std::string mongo_create_database_script(std::string_view name, std::string_view collection);

}  // namespace quarn::databases
