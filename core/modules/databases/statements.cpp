/*
 * Builds the SQL and mongosh text that creates, drops, grants and revokes databases and accounts;
 * nothing is run here. Names and passwords pass through quoting forms, while keywords and a few
 * words that must be checked beforehand go in bare. PostgreSQL rights come in two parts, one for
 * the database and one for the schema inside it. The schema part uses psql's \gexec, so it must be
 * fed to psql with its line breaks kept. The functions that return an optional give none for
 * Redis.
 */
#include "core/modules/databases/statements.hpp"

#include <array>

#include "core/json/fields.hpp"
#include "core/modules/databases/names.hpp"
#include "core/text/fill.hpp"

namespace quarn::databases {

namespace {

using text::fill;

// Guards character set and collation words, which go into a statement unquoted, and encodings.
// utf8mb4_general_ci passes; an empty text, a blank, a quote or a semicolon fails.
bool plain_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

std::expected<AccessScope, std::string> decode_access_scope(const json::Document& value) {
  // The order must follow the enum, since the index is cast: "all" is index 1 and so
  // AccessScope::all.
  constexpr std::array<std::string_view, 3> texts{"owner", "all", "readOnly"};
  auto index = json::decode_variant(value, texts, "AccessScope");
  if (!index) return std::unexpected(index.error());
  return static_cast<AccessScope>(*index);
}

std::optional<std::string> drop_database_statement(DbServerEngine engine, std::string_view name, bool force) {
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: return fill("DROP DATABASE {};", mysql_identifier(name));
    case DbServerEngine::postgres:
      // Only PostgreSQL heeds force: WITH (FORCE) ends other sessions in the database, which would
      // otherwise make the drop fail.
      return fill("DROP DATABASE {}{};", pg_identifier(name), force ? " WITH (FORCE)" : "");
    case DbServerEngine::mongo:
      return fill("return db.getSiblingDB({}).dropDatabase();", js_string_literal(name));
    case DbServerEngine::redis: return std::nullopt;
  }
  return std::nullopt;
}

// The scopes owner and all come out the same, as a MySQL database has no owner. The database name
// has its own quoting form; in a GRANT, MySQL reads _ and % there as wildcards.
std::string mysql_grant_sql(std::string_view user, std::string_view host, std::string_view database,
                            AccessScope access) {
  return fill("GRANT {} ON {}.* TO {};", access == AccessScope::read_only ? "SELECT, SHOW VIEW" : "ALL PRIVILEGES",
              mysql_grant_database(database), mysql_user_account(user, host));
}

std::string pg_database_grant_sql(std::string_view role, std::string_view database, AccessScope access) {
  const std::string db = pg_identifier(database), r = pg_identifier(role);
  switch (access) {
    case AccessScope::owner: return fill("ALTER DATABASE {} OWNER TO {};", db, r);
    case AccessScope::all: return fill("GRANT CONNECT, CREATE, TEMPORARY ON DATABASE {} TO {};", db, r);
    case AccessScope::read_only: return fill("GRANT CONNECT ON DATABASE {} TO {};", db, r);
  }
  return {};
}

std::string pg_default_privileges_sql(std::string_view verb, std::string_view privilege,
                                      std::string_view objects, std::string_view preposition,
                                      std::string_view role) {
  // The four words go bare into a format string, so they must be fixed keywords without a percent
  // sign.
  const std::string inner =
      fill("ALTER DEFAULT PRIVILEGES FOR ROLE %I IN SCHEMA public {} {} ON {} {} %I", verb, privilege,
           objects, preposition);
  return fill(
      "SELECT format({}, o.r, {}) FROM (SELECT pg_catalog.pg_get_userbyid(datdba) AS r FROM "
      "pg_catalog.pg_database WHERE datname = current_database() UNION SELECT current_user) o \\gexec",
      pg_text_literal(inner), pg_text_literal(role));
}

// The ALL TABLES form and its like reach only objects that exist now; the default privileges cover
// those created later.
std::string pg_schema_grants_sql(std::string_view role, AccessScope access) {
  const std::string r = pg_identifier(role);
  switch (access) {
    case AccessScope::owner: return fill("GRANT ALL ON SCHEMA public TO {};", r);
    case AccessScope::all:
      return join_lines({fill("GRANT ALL ON SCHEMA public TO {};", r),
                         fill("GRANT ALL ON ALL TABLES IN SCHEMA public TO {};", r),
                         fill("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO {};", r),
                         fill("GRANT ALL ON ALL FUNCTIONS IN SCHEMA public TO {};", r),
                         pg_default_privileges_sql("GRANT", "ALL", "TABLES", "TO", role),
                         pg_default_privileges_sql("GRANT", "ALL", "SEQUENCES", "TO", role),
                         pg_default_privileges_sql("GRANT", "ALL", "FUNCTIONS", "TO", role)});
    case AccessScope::read_only:
      return join_lines({fill("GRANT USAGE ON SCHEMA public TO {};", r),
                         fill("GRANT SELECT ON ALL TABLES IN SCHEMA public TO {};", r),
                         fill("GRANT SELECT ON ALL SEQUENCES IN SCHEMA public TO {};", r),
                         pg_default_privileges_sql("GRANT", "SELECT", "TABLES", "TO", role),
                         pg_default_privileges_sql("GRANT", "SELECT", "SEQUENCES", "TO", role)});
  }
  return {};
}

// The account lives in auth_database, admin when empty, while the role applies to database: with
// no auth_database, user app and read_only on shop, app is looked up in admin and gets read on
// shop.
std::string mongo_grant_script(std::string_view auth_database, std::string_view user,
                               std::string_view database, AccessScope access) {
  const std::string_view role = access == AccessScope::owner ? "dbOwner"
                                : access == AccessScope::all ? "readWrite"
                                                             : "read";
  return fill("db.getSiblingDB({}).grantRolesToUser({}, [{ role: {}, db: {} }]); return true;",
              js_string_literal(auth_database.empty() ? "admin" : auth_database), js_string_literal(user),
              js_string_literal(role), js_string_literal(database));
}

// The database name goes in as it stands, so it must bring its own backticks;
// is_backtick_quoted_name tests for that form.
std::string mysql_revoke_database_sql(std::string_view quoted_database, std::string_view user,
                                      std::string_view host) {
  return fill("REVOKE ALL PRIVILEGES ON {}.* FROM {};", quoted_database, mysql_user_account(user, host));
}

bool is_backtick_quoted_name(std::string_view text) {
  if (text.size() < 3 || text.front() != '`' || text.back() != '`') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A backtick inside must be one of a pair, and the index jumps over both. In `a``b` the pair
    // is skipped and the name passes; in `a`.`b` the first inner backtick is followed by a dot, so
    // the text is refused.
    if (inner[i] != '`') continue;
    if (i + 1 < inner.size() && inner[i + 1] == '`') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Takes back ALL, so it covers the all and the read-only grants alike. Without the
// default-privilege lines the role would still gain rights on objects created later.
std::string pg_revoke_schema_sql(std::string_view role) {
  const std::string r = pg_identifier(role);
  return join_lines({fill("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM {};", r),
                     fill("REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM {};", r),
                     fill("REVOKE ALL ON ALL FUNCTIONS IN SCHEMA public FROM {};", r),
                     pg_default_privileges_sql("REVOKE", "ALL", "TABLES", "FROM", role),
                     pg_default_privileges_sql("REVOKE", "ALL", "SEQUENCES", "FROM", role),
                     pg_default_privileges_sql("REVOKE", "ALL", "FUNCTIONS", "FROM", role),
                     fill("REVOKE ALL ON SCHEMA public FROM {};", r)});
}

std::string pg_revoke_database_sql(std::string_view role, std::string_view database, bool is_owner) {
  // Ownership moves first, since an owner could grant itself the rights again after the REVOKE.
  const std::string owner =
      is_owner ? fill("ALTER DATABASE {} OWNER TO CURRENT_USER;\n", pg_identifier(database)) : "";
  return fill("{}REVOKE ALL ON DATABASE {} FROM {};", owner, pg_identifier(database), pg_identifier(role));
}

std::string mongo_revoke_script(std::string_view auth_database, std::string_view user,
                                std::string_view role, std::string_view database) {
  return fill("db.getSiblingDB({}).revokeRolesFromUser({}, [{ role: {}, db: {} }]); return true;",
              js_string_literal(auth_database), js_string_literal(user), js_string_literal(role),
              js_string_literal(database));
}

// Here and in the two functions below, scope is the host for MySQL and MariaDB and the account's
// database for MongoDB; PostgreSQL ignores it. The new account is given no rights, so a grant has
// to follow.
std::optional<std::string> create_user_statement(DbServerEngine engine, std::string_view name,
                                                 std::string_view scope, std::string_view password) {
  switch (engine) {
    case DbServerEngine::postgres:
      return fill("CREATE ROLE {} LOGIN PASSWORD {};", pg_identifier(name), pg_text_literal(password));
    case DbServerEngine::mongo:
      return fill("db.getSiblingDB({}).createUser({ user: {}, pwd: {}, roles: [] }); return true;",
                  js_string_literal(scope.empty() ? "admin" : scope), js_string_literal(name),
                  js_string_literal(password));
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      return fill("CREATE USER {} IDENTIFIED BY {};", mysql_user_account(name, scope),
                  mysql_text_literal(password));
    case DbServerEngine::redis: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> change_password_statement(DbServerEngine engine, std::string_view name,
                                                     std::string_view scope, std::string_view password) {
  switch (engine) {
    case DbServerEngine::postgres:
      return fill("ALTER ROLE {} PASSWORD {};", pg_identifier(name), pg_text_literal(password));
    // Unlike creation, this takes scope as given, with no fallback to admin.
    case DbServerEngine::mongo:
      return fill("db.getSiblingDB({}).changeUserPassword({}, {}); return true;", js_string_literal(scope),
                  js_string_literal(name), js_string_literal(password));
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      return fill("ALTER USER {} IDENTIFIED BY {};", mysql_user_account(name, scope),
                  mysql_text_literal(password));
    case DbServerEngine::redis: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> drop_user_statement(DbServerEngine engine, std::string_view name,
                                               std::string_view scope) {
  switch (engine) {
    // PostgreSQL refuses to drop a role that still owns objects or holds rights;
    // pg_release_role_sql clears those in a database.
    case DbServerEngine::postgres: return fill("DROP ROLE {};", pg_identifier(name));
    case DbServerEngine::mongo:
      return fill("return db.getSiblingDB({}).dropUser({});", js_string_literal(scope), js_string_literal(name));
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: return fill("DROP USER {};", mysql_user_account(name, scope));
    case DbServerEngine::redis: return std::nullopt;
  }
  return std::nullopt;
}

// The order matters: REASSIGN hands the role's objects on, so DROP OWNED is left with its rights;
// the other way round the objects would be dropped. Both work on the current database, so each
// database where the role owns something needs its own run.
std::string pg_release_role_sql(std::string_view role) {
  const std::string r = pg_identifier(role);
  return fill("REASSIGN OWNED BY {} TO CURRENT_USER;\nDROP OWNED BY {};", r, r);
}

std::string mysql_create_database_sql(std::string_view name, std::string_view charset,
                                      std::string_view collation) {
  std::string out = "CREATE DATABASE " + mysql_identifier(name);
  // A word that fails the check is left out without an error, and the server's default applies.
  if (plain_word(charset)) out += fill(" CHARACTER SET {}", charset);
  if (plain_word(collation)) out += fill(" COLLATE {}", collation);
  return out + ";";
}

std::string pg_create_database_sql(std::string_view name, const std::optional<std::string>& owner,
                                   const std::optional<std::string>& encoding) {
  std::string out = "CREATE DATABASE " + pg_identifier(name);
  if (owner && !owner->empty()) out += " OWNER " + pg_identifier(*owner);
  // PostgreSQL accepts an encoding that differs from the template's only when it copies template0.
  if (encoding && plain_word(*encoding))
    out += fill(" ENCODING {} TEMPLATE template0", pg_text_literal(*encoding));
  return out + ";";
}

// MongoDB creates a database with its first content, so a collection has to be named.
std::string mongo_create_database_script(std::string_view name, std::string_view collection) {
  return "db.getSiblingDB(" + js_string_literal(name) + ").createCollection(" +
         js_string_literal(collection) + "); return true;";
}

}  // namespace quarn::databases
