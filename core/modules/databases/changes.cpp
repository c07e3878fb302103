/*
 * Turns requests to change databases and accounts into engine-specific statements and runs them as
 * the engine's administrator. Builder functions supply the statement text, and one small helper
 * hands it to run_db_admin and keeps only success or the error. Where a change needs several runs,
 * they go strictly one after another, and what an earlier run did stays in place when a later one
 * fails. create_database_with_user chains the single-step coroutines in an order that depends on
 * the engine, words its errors by what already exists, and ends by building a connection URL.
 */
#include "core/modules/databases/changes.hpp"

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/names.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::databases {

namespace {

using std::chrono::seconds;
using text::fill;

// Drops the output of a successful run, so a caller that must look at the answer, as drop_db_user
// does for MongoDB, calls run_db_admin itself. The arguments are held by value, which keeps them
// alive in the coroutine frame while it is suspended.
runtime::Task<DbResult> run_statement(DbAccess access, std::string id, DbServerEngine engine,
                                      std::string script, std::optional<std::string> database,
                                      seconds limit = seconds(30)) {
  auto run = run_db_admin(access, std::move(id), engine, std::move(script), std::move(database),
                          limit, false);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return DbResult{};
}

DbResult refuse(std::string message) { return std::unexpected(db_fail(std::move(message))); }

std::string trim_white(std::string_view text) {
  return std::string(text::trim_unicode(text));
}

// The address of a saved server inside a URL: an IPv6 literal goes in brackets.
std::string url_host(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with("[")) return "[" + host + "]";
  return host;
}

}  // namespace

std::expected<NewDatabase, std::string> decode_new_database(const json::Document& value) {
  // Only the name is marked as required. Whether the values suit an engine is not decided here but
  // in create_database, which knows the engine.
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct NewDatabase"));
  NewDatabase out;
  json::RecordReader reader("struct NewDatabase");
  reader.required("name", out.name)
      .field("charset", out.charset)
      .field("collation", out.collation)
      .field("owner", out.owner)
      .field("encoding", out.encoding)
      .field("collection", out.collection);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return out;
}

runtime::Task<DbResult> grant_db_access(DbAccess access, std::string id, DbServerEngine engine,
                                        std::string user, std::string scope, std::string database,
                                        AccessScope level) {
  // MySQL and MongoDB need one run because the statement itself names the database. PostgreSQL
  // needs two, since schema rights can only be granted from a session inside the database that
  // holds the schema.
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: {
      auto run = run_statement(access, id, engine, mysql_grant_sql(user, scope, database, level),
                               std::nullopt);
      auto done = co_await std::move(run);
      co_return done;
    }
    case DbServerEngine::postgres: {
      // The database-level grant runs without naming a database to connect to; the schema grants
      // then run inside the target. If the second run fails, the first grant remains in force and
      // the error returned is the second one's.
      auto first = run_statement(access, id, engine, pg_database_grant_sql(user, database, level),
                                 std::nullopt);
      if (auto done = co_await std::move(first); !done) co_return done;
      auto second = run_statement(access, id, engine, pg_schema_grants_sql(user, level), database);
      auto done = co_await std::move(second);
      co_return done;
    }
    case DbServerEngine::mongo: {
      auto run = run_statement(access, id, engine,
                               mongo_grant_script(scope, user, database, level), std::nullopt);
      auto done = co_await std::move(run);
      co_return done;
    }
    case DbServerEngine::redis: break;
  }
  co_return std::unexpected(db_fail(std::string(not_supported)));
}

runtime::Task<DbResult> create_db_user(DbAccess access, std::string id, DbServerEngine engine,
                                       std::string name, std::string scope, std::string password) {
  if (auto problem = check_db_user_name(name, engine)) co_return refuse(*problem);
  if (auto problem = check_db_password(password)) co_return refuse(*problem);
  // The scope is checked as a host only for the MySQL family, where an account is identified by
  // user and host together. For PostgreSQL, create_database_with_user passes an empty scope, and
  // for MongoDB it passes "admin".
  if (is_mysql_family(engine))
    if (auto problem = check_db_host(scope)) co_return refuse(*problem);
  auto statement = create_user_statement(engine, name, scope, password);
  // An empty result from the builder means there is no such statement for this engine, so the
  // request ends before any connection is made.
  if (!statement) co_return refuse(std::string(not_supported));
  auto run = run_statement(access, std::move(id), engine, std::move(*statement), std::nullopt);
  auto done = co_await std::move(run);
  co_return done;
}

runtime::Task<DbResult> drop_database(DbAccess access, std::string id, DbServerEngine engine,
                                      std::string name, bool force) {
  auto statement = drop_database_statement(engine, name, force);
  if (!statement) co_return refuse(std::string(not_supported));
  // Dropping gets 120 seconds instead of the default 30.
  auto run = run_statement(access, std::move(id), engine, std::move(*statement), std::nullopt,
                           seconds(120));
  auto done = co_await std::move(run);
  co_return done;
}

runtime::Task<DbResult> create_database(DbAccess access, std::string id, DbServerEngine engine,
                                        NewDatabase wanted) {
  if (auto problem = check_db_name(wanted.name, engine)) co_return refuse(*problem);
  std::string statement;
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      statement = mysql_create_database_sql(wanted.name, wanted.charset, wanted.collation);
      break;
    case DbServerEngine::postgres:
      statement = pg_create_database_sql(wanted.name, wanted.owner, wanted.encoding);
      break;
    case DbServerEngine::mongo: {
      // MongoDB has no separate create command for a database, so a first collection is mandatory.
      // Its name is judged after trimming: " orders " is accepted as "orders", whereas blanks
      // alone, "a$b" and "system.users" are refused.
      const std::string collection = trim_white(wanted.collection);
      if (collection.empty() || collection.find('$') != std::string::npos ||
          collection.starts_with("system."))
        co_return refuse(
            "Enter a name for the first collection (MongoDB creates a database when its first "
            "collection is created).");
      statement = mongo_create_database_script(wanted.name, collection);
      break;
    }
    case DbServerEngine::redis: co_return refuse("Redis has no named databases.");
  }
  auto run = run_statement(access, std::move(id), engine, std::move(statement), std::nullopt);
  auto done = co_await std::move(run);
  co_return done;
}

runtime::Task<DbResult> change_db_password(DbAccess access, std::string id, DbServerEngine engine,
                                           std::string name, std::string scope,
                                           std::string password) {
  if (auto problem = check_db_password(password)) co_return refuse(*problem);
  auto statement = change_password_statement(engine, name, scope, password);
  if (!statement) co_return refuse(std::string(not_supported));
  auto run = run_statement(access, std::move(id), engine, std::move(*statement), std::nullopt);
  auto done = co_await std::move(run);
  co_return done;
}

runtime::Task<DbResult> revoke_db_access(DbAccess access, std::string id, DbServerEngine engine,
                                         std::string user, std::string scope,
                                         RevokeTarget target) {
  // The alternative held by the target picks the branch, not the engine argument, so the caller
  // has to pass a matching pair.
  if (auto* mysql = std::get_if<MysqlRevoke>(&target)) {
    // The name goes into the statement already quoted, so anything that is not exactly one
    // backtick-quoted name has to be stopped here.
    if (!is_backtick_quoted_name(mysql->quoted_database))
      co_return refuse("That grant can't be revoked here.");
    auto run = run_statement(access, id, engine,
                             mysql_revoke_database_sql(mysql->quoted_database, user, scope),
                             std::nullopt);
    auto done = co_await std::move(run);
    co_return done;
  }
  if (auto* pg = std::get_if<PostgresRevoke>(&target)) {
    // Goes in the opposite order to granting: schema rights inside the database first, then the
    // rights on the database itself. A failure in the first run leaves the database rights
    // untouched.
    auto first = run_statement(access, id, engine, pg_revoke_schema_sql(user), pg->database);
    if (auto done = co_await std::move(first); !done) co_return done;
    auto second = run_statement(access, id, engine,
                                pg_revoke_database_sql(user, pg->database, pg->is_owner),
                                std::nullopt);
    auto done = co_await std::move(second);
    co_return done;
  }
  const auto& mongo = std::get<MongoRevoke>(target);
  auto run = run_statement(access, id, engine,
                           mongo_revoke_script(scope, user, mongo.role, mongo.database),
                           std::nullopt);
  auto done = co_await std::move(run);
  co_return done;
}

runtime::Task<DbResult> drop_db_user(DbAccess access, std::string id, DbServerEngine engine,
                                     std::string name, std::string scope,
                                     std::vector<std::string> databases) {
  auto statement = drop_user_statement(engine, name, scope);
  if (!statement) co_return refuse(std::string(not_supported));
  if (engine == DbServerEngine::mongo) {
    // Runs directly rather than through run_statement because the answer matters: a JSON false
    // means that no such user existed, although the run itself succeeded. A value of another type
    // counts as success.
    auto run = run_db_admin(access, id, engine, std::move(*statement), std::nullopt, seconds(30),
                            false);
    auto output = co_await std::move(run);
    if (!output) co_return std::unexpected(output.error());
    if (output->value.is_boolean() && !output->value.get<bool>())
      co_return refuse("User not found.");
    co_return DbResult{};
  }
  if (engine == DbServerEngine::postgres) {
    // PostgreSQL refuses to drop a role that still owns objects or holds rights in some database,
    // and those can only be released from a session inside that database. Hence one run for each
    // listed database before the final drop; with an empty list the drop is tried at once.
    for (const auto& database : databases) {
      // template0 does not accept connections by default, so trying it would only cost a run.
      if (database == "template0") continue;
      auto release = run_statement(access, id, engine, pg_release_role_sql(name), database,
                                   seconds(60));
      auto released = co_await std::move(release);
      if (released) continue;
      // Other databases can be closed to connections too, which shows only in the text of the
      // server's message. They are passed over, and if the role still has objects there, the final
      // drop reports it.
      if (released.error().message.find("is not currently accepting connections") !=
          std::string::npos)
        continue;
      // Stops before the drop, so the role still exists, but databases handled earlier in the loop
      // stay released. needs_auth is carried over so that rewording the message does not lose it.
      co_return std::unexpected(DbError{
          fill("Could not release {}'s objects in {}: {}", name, database,
               released.error().message),
          released.error().needs_auth});
    }
  }
  auto run = run_statement(access, id, engine, std::move(*statement), std::nullopt);
  auto done = co_await std::move(run);
  co_return done;
}

runtime::Task<std::expected<json::Document, DbError>> create_database_with_user(
    DbAccess access, std::string id, DbServerEngine engine, std::string database,
    std::string user, std::string scope, std::string password) {
  // create_db_user repeats the user checks, but by then the MySQL branch has already made the
  // database. Checking everything first means a bad password or host leaves nothing behind.
  if (auto problem = check_db_name(database, engine)) co_return std::unexpected(db_fail(*problem));
  if (auto problem = check_db_user_name(user, engine))
    co_return std::unexpected(db_fail(*problem));
  if (auto problem = check_db_password(password)) co_return std::unexpected(db_fail(*problem));
  if (is_mysql_family(engine))
    if (auto problem = check_db_host(scope)) co_return std::unexpected(db_fail(*problem));

  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(db_fail(server.error()));
  // Detection comes before the first change, so a failure here also leaves the server as it was.
  // Its record supplies the port and the listening state used in the reply.
  auto detect = detection_for_server(access, id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(db_fail(detection.error()));
  const DbEngineRecord record = engine_record_in(*detection, engine);

  if (is_mysql_family(engine)) {
    auto create_db = run_statement(access, id, engine,
                                   mysql_create_database_sql(database, "utf8mb4", ""),
                                   std::nullopt);
    if (auto done = co_await std::move(create_db); !done)
      co_return std::unexpected(prefixed(done.error(), "Could not create the database: "));
    auto create_user = create_db_user(access, id, engine, user, scope, password);
    if (auto done = co_await std::move(create_user); !done) {
      DbError error = prefixed(done.error(), "Could not create the user: ");
      error.message += fill(" The database {} was created.", database);
      co_return std::unexpected(error);
    }
    auto grant = grant_db_access(access, id, engine, user, scope, database, AccessScope::all);
    if (auto done = co_await std::move(grant); !done)
      co_return std::unexpected(prefixed(
          done.error(), "The database and user were created, but access could not be granted: "));
  } else if (engine == DbServerEngine::postgres) {
    // The user comes first here because the database is created with that user as its owner, and
    // the owner must exist by then. Ownership also takes the place of the database-level grant
    // made in the other branches.
    auto create_user = create_db_user(access, id, engine, user, "", password);
    if (auto done = co_await std::move(create_user); !done)
      co_return std::unexpected(prefixed(done.error(), "Could not create the user: "));
    auto create_db = run_statement(access, id, engine,
                                   pg_create_database_sql(database, user, std::nullopt),
                                   std::nullopt);
    if (auto done = co_await std::move(create_db); !done)
      co_return std::unexpected(prefixed(
          done.error(), fill("The user {} was created, but the database could not be: ", user)));
    // The schema rights are a courtesy on top of ownership; their failure changes nothing.
    auto schema = run_statement(access, id, engine, pg_schema_grants_sql(user, AccessScope::owner),
                                database);
    (void)co_await std::move(schema);
  } else if (engine == DbServerEngine::mongo) {
    // No database is created in this branch; the user is stored in "admin" and given rights on a
    // database that may not exist yet.
    auto create_user = create_db_user(access, id, engine, user, "admin", password);
    if (auto done = co_await std::move(create_user); !done)
      co_return std::unexpected(prefixed(done.error(), "Could not create the user: "));
    auto grant = grant_db_access(access, id, engine, user, "admin", database, AccessScope::all);
    if (auto done = co_await std::move(grant); !done)
      co_return std::unexpected(
          prefixed(done.error(), "The user was created, but access could not be granted: "));
  } else {
    co_return std::unexpected(db_fail("Redis has no named databases."));
  }

  // When the engine listens only locally, the server's own address would not reach it, so the
  // reply gives the loopback address, which works only from that machine or through a tunnel.
  const std::string host = record.listens_only_locally ? "127.0.0.1" : server->host;
  std::string note;
  if (engine == DbServerEngine::mongo) {
    note = "MongoDB creates the database when the first document is written.";
    // A missing "auth" entry is treated like any value other than "enabled": the warning is added.
    auto auth = record.extras.find("auth");
    if (auth == record.extras.end() || auth->second != "enabled")
      note +=
          " Access control is currently disabled in mongod.conf, so the password is not enforced "
          "yet.";
  }
  const std::string_view scheme = engine == DbServerEngine::postgres ? "postgresql"
                                  : engine == DbServerEngine::mongo  ? "mongodb"
                                                                     : "mysql";
  std::string uri = fill("{}://{}:{}@{}:{}/{}", scheme, percent_encode_url_part(user),
                         percent_encode_url_part(password), url_host(host), record.port,
                         percent_encode_url_part(database));
  // Without this option a client would look for the account in the database named in the path, but
  // it was created in "admin".
  if (engine == DbServerEngine::mongo) uri += "?authSource=admin";
  json::Document reply = json::Document::object();
  reply["engine"] = engine_text(engine);
  // This is the bare host; only the URL carries brackets around an IPv6 literal.
  reply["host"] = host;
  reply["port"] = record.port;
  reply["database"] = database;
  reply["user"] = user;
  reply["password"] = password;
  reply["localOnly"] = record.listens_only_locally;
  reply["note"] = note;
  reply["uri"] = uri;
  co_return reply;
}

}  // namespace quarn::databases
