/*
 * Builds the SQL for managing MySQL and PostgreSQL accounts and reads the server's answers back
 * into users and grant lines. A decoded action becomes a statement in action_sql, which both the
 * applied text and the masked preview go through. The exception is a MySQL revoke, whose
 * statements depend on how the server wrote the grants, so the account's grants are read first.
 * The result readers go by column position and therefore depend on the column order of the queries
 * they are paired with. No state is kept between calls.
 */
#include "core/modules/dbclient/backend/users.hpp"

#include <algorithm>

#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/names.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "core/text/fill.hpp"

namespace quarn::dbclient {

using text::fill;

json::Document db_user_to_json(const DbUser& user) {
  json::Document out = json::Document::object();
  out["name"] = user.name;
  // An absent host is written as null, so the key is present for either engine.
  out["host"] = user.host ? json::Document(*user.host) : json::Document(nullptr);
  out["attributes"] = user.attributes;
  return out;
}

// The record is read into a local and moved to `out` at the end, so a failed read leaves `out` as
// it was. Attributes that were not set become empty text.
json::Status decode(const json::Document& value, DbUser& out) {
  DbUser user;
  std::optional<std::string> attributes;
  json::RecordReader reader("struct DbUser");
  reader.required("name", user.name).field("host", user.host).field("attributes", attributes);
  if (auto done = reader.read(value, nullptr); !done) return done;
  user.attributes = attributes.value_or("");
  out = std::move(user);
  return {};
}

// The tag is read on its own first, because it decides which fields the reader must demand. Fields
// that belong to other actions are not registered and keep their empty defaults. As above, `out`
// changes only on success.
json::Status decode(const json::Document& value, UserAction& out) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum UserAction"));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(json::missing_field("kind"));
  std::string tag;
  if (auto done = json::decode(*kind, tag); !done) return done;
  UserAction action;
  // The reader goes over the whole object, tag included, so the tag needs somewhere to go although
  // it has been decoded already.
  std::string ignored;
  json::RecordReader reader("struct UserAction");
  reader.required("kind", ignored);
  if (tag == "create") {
    action.kind = UserAction::Kind::create;
    reader.required("name", action.name).required("host", action.host).required("password", action.password);
  } else if (tag == "password") {
    action.kind = UserAction::Kind::password;
    reader.required("user", action.user).required("password", action.password);
  } else if (tag == "drop") {
    action.kind = UserAction::Kind::drop;
    reader.required("user", action.user);
  } else if (tag == "grant" || tag == "revoke") {
    action.kind = tag == "grant" ? UserAction::Kind::grant : UserAction::Kind::revoke;
    reader.required("user", action.user).required("database", action.database);
  } else {
    // These texts must stay in step with the branches above, since they are handed to the error
    // for an unknown tag.
    constexpr std::string_view kinds[] = {"create", "password", "drop", "grant", "revoke"};
    return std::unexpected(json::unknown_variant(tag, kinds));
  }
  if (auto done = reader.read(value, nullptr); !done) return done;
  out = std::move(action);
  return {};
}

// Name and host are quoted separately with the @ outside the quotes, as in 'app'@'%'. Quoted as
// one piece, MySQL would take the whole text for the user name.
std::string mysql_account_name(const DbUser& user) {
  return fill("{}@{}", quote_sql_literal(DbEngine::mysql, user.name),
              quote_sql_literal(DbEngine::mysql, user.host.value_or("%")));
}

namespace {

std::string action_sql(DbEngine engine, const UserAction& a) {
  // Built for every action, but used only by create and password.
  const std::string password_literal = quote_sql_literal(engine, a.password);
  if (engine == DbEngine::mysql) {
    switch (a.kind) {
      case UserAction::Kind::create:
        // The new account's host is plain text, so an empty one stands for "not given" and becomes
        // %. In a DbUser only an absent host does.
        return fill("CREATE USER {}@{} IDENTIFIED BY {}", quote_sql_literal(engine, a.name),
                    quote_sql_literal(engine, a.host.empty() ? std::string("%") : a.host), password_literal);
      case UserAction::Kind::password:
        return fill("ALTER USER {} IDENTIFIED BY {}", mysql_account_name(a.user), password_literal);
      case UserAction::Kind::drop: return fill("DROP USER {}", mysql_account_name(a.user));
      case UserAction::Kind::grant:
        // MySQL reads the database name in a grant as a pattern: an unescaped shop_x would also
        // cover a database called shopAx.
        return fill("GRANT ALL PRIVILEGES ON {}.* TO {}", databases::mysql_grant_database(a.database),
                    mysql_account_name(a.user));
      case UserAction::Kind::revoke:
        return fill("REVOKE ALL PRIVILEGES ON {}.* FROM {}", databases::mysql_grant_database(a.database),
                    mysql_account_name(a.user));
    }
  }
  // From here on roles and databases are identifiers, not string literals, and the user's host is
  // not used.
  const auto id = [engine](std::string_view name) { return quote_sql_identifier(engine, name); };
  switch (a.kind) {
    case UserAction::Kind::create: return fill("CREATE ROLE {} LOGIN PASSWORD {}", id(a.name), password_literal);
    case UserAction::Kind::password: return fill("ALTER ROLE {} PASSWORD {}", id(a.user.name), password_literal);
    case UserAction::Kind::drop: return fill("DROP ROLE {}", id(a.user.name));
    case UserAction::Kind::grant:
      // In PostgreSQL this covers rights on the database itself, such as CONNECT and CREATE, and
      // not those on its tables.
      return fill("GRANT ALL PRIVILEGES ON DATABASE {} TO {}", id(a.database), id(a.user.name));
    case UserAction::Kind::revoke:
      return fill("REVOKE ALL PRIVILEGES ON DATABASE {} FROM {}", id(a.database), id(a.user.name));
  }
  return {};
}

}  // namespace

std::string user_action_sql(DbEngine engine, const UserAction& action) {
  return action_sql(engine, action);
}

std::string user_action_sql_masked(DbEngine engine, const UserAction& action) {
  std::string sql = user_action_sql(engine, action);
  // The other actions put no password in their text, so a password set on them is not searched
  // for.
  const bool has_password = action.kind == UserAction::Kind::create || action.kind == UserAction::Kind::password;
  if (!has_password || action.password.empty()) return sql;
  // Every occurrence, also one that stands for a name equal to the password.
  const std::string literal = quote_sql_literal(engine, action.password);
  // The mask has a fixed length, so it does not give away how long the password is.
  const std::string mask = "'\u2022\u2022\u2022\u2022\u2022\u2022'";
  // The search goes on behind the mask just written. Starting again at the same place would never
  // end for a password that is itself six bullets, because its literal equals the mask.
  for (auto at = sql.find(literal); at != std::string::npos; at = sql.find(literal, at + mask.size()))
    sql.replace(at, literal.size(), mask);
  return sql;
}

// Collects the spellings under which the account's grants name this database, and writes one
// statement for each. With grants on both `shop_x` and `shop\_x` the result is two statements,
// while a spelling found on several lines is taken once. Lines that yield no database name, or a
// different one, are passed over.
std::vector<std::string> mysql_revoke_statements(const QueryResult& grants, const UserAction& action) {
  const std::string as_written = databases::mysql_identifier(action.database);
  const std::string escaped = databases::mysql_grant_database(action.database);
  std::vector<std::string> quoted;
  for (const auto& line : mysql_grant_lines(grants)) {
    auto database = databases::grant_line_database(line);
    if (database && (*database == as_written || *database == escaped) && std::ranges::find(quoted, *database) == quoted.end())
      quoted.push_back(std::move(*database));
  }
  if (quoted.empty()) return {user_action_sql(DbEngine::mysql, action)};
  std::vector<std::string> statements;
  for (const auto& database : quoted)
    statements.push_back(fill("REVOKE ALL PRIVILEGES ON {}.* FROM {}", database, mysql_account_name(action.user)));
  return statements;
}

namespace {

// Kept alive by the caller: target.
Task<QueryResult> run_account_sql(const DbTarget& target, std::string sql, std::chrono::seconds limit) {
  auto running = dbclient_backend_run_sql(target, std::move(sql), std::nullopt, std::nullopt, limit);
  auto result = co_await std::move(running);
  co_return result;
}

}  // namespace

// Kept alive by the caller: target, action.
Task<std::expected<std::string, std::string>> user_action_text(const DbTarget& target, const UserAction& action,
                                                               std::chrono::seconds limit) {
  const DbEngine engine = target.connection.engine;
  // Everything but a MySQL revoke is answered without contacting the server.
  if (engine != DbEngine::mysql || action.kind != UserAction::Kind::revoke) co_return user_action_sql(engine, action);
  auto reading = run_account_sql(target, mysql_grants_sql(action.user), limit);
  const QueryResult grants = co_await std::move(reading);
  // If the grants cannot be read, the action ends here, before any change is sent.
  if (grants.error) co_return std::unexpected(*grants.error);
  // The runner ends the text with its own ";".
  std::string sql;
  // The separator goes in front of every statement but the first, so two statements become "A;\nB"
  // with nothing after B.
  for (const auto& statement : mysql_revoke_statements(grants, action)) sql += (sql.empty() ? "" : ";\n") + statement;
  co_return sql;
}

// Kept alive by the caller: target, action.
Task<std::expected<std::string, std::string>> user_action_preview(const DbTarget& target, const UserAction& action,
                                                                  std::chrono::seconds limit) {
  // A revoke carries no password, so its text is shown as it is. All other actions go through the
  // masked form, without a query.
  if (target.connection.engine == DbEngine::mysql && action.kind == UserAction::Kind::revoke) {
    auto reading = user_action_text(target, action, limit);
    co_return co_await std::move(reading);
  }
  co_return user_action_sql_masked(target.connection.engine, action);
}

// Kept alive by the caller: target (the command's own, awaited at once).
Task<std::optional<std::string>> apply_user_action(const DbTarget& target, UserAction action,
                                                   std::chrono::seconds limit) {
  // The action is held by value in this coroutine, which keeps it alive while user_action_text
  // refers to it. A MySQL revoke reads the grants anew here, so its statements can differ from an
  // earlier preview if the grants changed in between.
  auto composing = user_action_text(target, action, limit);
  auto sql = co_await std::move(composing);
  if (!sql) co_return sql.error();
  auto running = run_account_sql(target, std::move(*sql), limit);
  const QueryResult result = co_await std::move(running);
  // An empty value means success. A failure to compose the text, returned above, has the same form
  // as a failure of the run.
  co_return result.error;
}

// Expects name and host as the first two columns. A row without a name is skipped, and a null host
// is read as %.
std::vector<DbUser> mysql_users(const QueryResult& result) {
  std::vector<DbUser> users;
  for (const auto& set : result.sets)
    for (const auto& row : set.rows)
      if (row.size() >= 2 && row[0])
        users.push_back(DbUser{std::string(*row[0]), std::string(row[1].value_or("%")), ""});
  return users;
}

// The second column holds the attributes here, and the host stays absent because a role has none.
std::vector<DbUser> postgres_users(const QueryResult& result) {
  std::vector<DbUser> users;
  for (const auto& set : result.sets)
    for (const auto& row : set.rows)
      if (row.size() >= 2 && row[0])
        users.push_back(
            DbUser{std::string(*row[0]), std::nullopt, std::string(row[1].value_or(""))});
  return users;
}

std::string mysql_grants_sql(const DbUser& user) { return fill("SHOW GRANTS FOR {}", mysql_account_name(user)); }

// The role is a string literal here, since it is compared with names and passed to functions as a
// value. The two statements give two result sets, databases first and memberships second, and
// postgres_grant_lines relies on that order as well as on the five columns of the first.
std::string postgres_grants_sql(const DbUser& user) {
  const std::string role = quote_sql_literal(DbEngine::postgres, user.name);
  return fill(
      "SELECT d.datname, pg_get_userbyid(d.datdba) = {}, has_database_privilege({}, d.oid, 'CONNECT'),\n"
      "       has_database_privilege({}, d.oid, 'CREATE'), has_database_privilege({}, d.oid, 'TEMPORARY')\n"
      "FROM pg_database d WHERE NOT d.datistemplate ORDER BY 1;\n"
      "SELECT b.rolname FROM pg_auth_members m JOIN pg_roles b ON b.oid = m.roleid JOIN pg_roles r ON r.oid = "
      "m.member WHERE r.rolname = {} ORDER BY 1;",
      role, role, role, role, role);
}

// The first column of each row is one complete GRANT statement. mysql_revoke_statements takes the
// database names from these lines.
std::vector<std::string> mysql_grant_lines(const QueryResult& result) {
  std::vector<std::string> lines;
  for (const auto& set : result.sets)
    for (const auto& row : set.rows)
      if (!row.empty() && row[0]) lines.emplace_back(*row[0]);
  return lines;
}

std::vector<std::string> postgres_grant_lines(const QueryResult& result) {
  std::vector<std::string> lines;
  // The memberships come from the second set but are listed first. If that set is missing, only
  // their line is left out.
  if (result.sets.size() >= 2) {
    std::string roles;
    for (const auto& row : result.sets[1].rows)
      if (!row.empty() && row[0]) roles += (roles.empty() ? "" : ", ") + std::string(*row[0]);
    if (!roles.empty()) lines.push_back("Member of: " + roles);
  }
  if (result.sets.empty()) return lines;
  // In the order of the query's columns 1 to 4; column 0 is the database name.
  constexpr std::string_view names[] = {"OWNER", "CONNECT", "CREATE", "TEMPORARY"};
  for (const auto& row : result.sets[0].rows) {
    // The loop below reads up to row[4], so a shorter row has to be skipped.
    if (row.size() < 5) continue;
    std::string rights;
    // A true value arrives as the text "t". The row shop, f, t, f, t becomes "shop: CONNECT,
    // TEMPORARY".
    for (std::size_t i = 0; i < 4; ++i)
      if (row[i + 1] == "t") rights += (rights.empty() ? "" : ", ") + std::string(names[i]);
    lines.push_back(fill("{}: {}", row[0].value_or(""), rights.empty() ? std::string("no privileges") : rights));
  }
  return lines;
}

}  // namespace quarn::dbclient
