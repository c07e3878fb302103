// The commands that change databases and accounts: create and drop databases, users, grants,
// passwords, and the one-step database with its user. Every check runs before anything reaches
// the server; every value enters a statement through the quoting forms.
#include "app/commands/databases.hpp"

#include "app/commands/files.hpp"
#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/names.hpp"
#include "core/modules/databases/statements.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

namespace {

namespace db = databases;
using db::DbError;
using db::DbServerEngine;
using std::chrono::seconds;
using text::fill;

using DbResult = std::expected<void, DbError>;

ipc::CommandReply reply_of(const DbResult& result) {
  if (!result) return std::unexpected(db_rejection(result.error()));
  return ipc::Json(nullptr);
}

ipc::CommandReply refuse(std::string message) {
  return std::unexpected(db_rejection(db::db_fail(std::move(message))));
}

runtime::Task<DbResult> run_statement(AppServices& services, std::string id, DbServerEngine engine,
                                      std::string script, std::optional<std::string> database,
                                      seconds limit = seconds(30)) {
  auto run = run_db_admin(services, std::move(id), engine, std::move(script), std::move(database),
                          limit, false);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return DbResult{};
}

runtime::Task<DbResult> grant_db_access(AppServices& services, std::string id, DbServerEngine engine,
                                        std::string user, std::string scope, std::string database,
                                        db::AccessScope access) {
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: {
      auto run = run_statement(services, id, engine, db::mysql_grant_sql(user, scope, database, access),
                               std::nullopt);
      co_return co_await std::move(run);
    }
    case DbServerEngine::postgres: {
      auto first = run_statement(services, id, engine, db::pg_database_grant_sql(user, database, access),
                                 std::nullopt);
      if (auto done = co_await std::move(first); !done) co_return done;
      auto second = run_statement(services, id, engine, db::pg_schema_grants_sql(user, access), database);
      co_return co_await std::move(second);
    }
    case DbServerEngine::mongo: {
      auto run = run_statement(services, id, engine, db::mongo_grant_script(scope, user, database, access),
                               std::nullopt);
      co_return co_await std::move(run);
    }
    case DbServerEngine::redis: break;
  }
  co_return std::unexpected(db::db_fail(std::string(db::not_supported)));
}

runtime::Task<DbResult> create_db_user(AppServices& services, std::string id, DbServerEngine engine,
                                       std::string name, std::string scope, std::string password) {
  if (auto problem = db::check_db_user_name(name, engine)) co_return std::unexpected(db::db_fail(*problem));
  if (auto problem = db::check_db_password(password)) co_return std::unexpected(db::db_fail(*problem));
  if (db::is_mysql_family(engine))
    if (auto problem = db::check_db_host(scope)) co_return std::unexpected(db::db_fail(*problem));
  auto statement = db::create_user_statement(engine, name, scope, password);
  if (!statement) co_return std::unexpected(db::db_fail(std::string(db::not_supported)));
  auto run = run_statement(services, std::move(id), engine, std::move(*statement), std::nullopt);
  co_return co_await std::move(run);
}

struct NewDatabase {
  std::string name;
  std::string charset;
  std::string collation;
  std::optional<std::string> owner;
  std::optional<std::string> encoding;
  std::string collection;
};

std::expected<NewDatabase, std::string> decode_new_database(const json::Document& value) {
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

std::string trim_white(std::string_view text) {
  return std::string(text::trim_unicode(text));
}

// The address of a saved server inside a URL: an IPv6 literal goes in brackets.
std::string url_host(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with("[")) return "[" + host + "]";
  return host;
}

}  // namespace

runtime::Task<ipc::CommandReply> db_drop_database(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto force = args.boolean("force");
  if (!force) co_return std::unexpected(force.error());
  auto statement = db::drop_database_statement(*engine, *name, *force);
  if (!statement) co_return refuse(std::string(db::not_supported));
  auto run = run_statement(call.app.services, *id, *engine, std::move(*statement), std::nullopt, seconds(120));
  co_return reply_of(co_await std::move(run));
}

runtime::Task<ipc::CommandReply> db_create_database(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto wanted = call.args().record<NewDatabase>(
      "db", [](const json::Document& v) { return decode_new_database(v); });
  if (!wanted) co_return std::unexpected(wanted.error());
  if (auto problem = db::check_db_name(wanted->name, *engine)) co_return refuse(*problem);
  std::string statement;
  switch (*engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      statement = db::mysql_create_database_sql(wanted->name, wanted->charset, wanted->collation);
      break;
    case DbServerEngine::postgres:
      statement = db::pg_create_database_sql(wanted->name, wanted->owner, wanted->encoding);
      break;
    case DbServerEngine::mongo: {
      const std::string collection = trim_white(wanted->collection);
      if (collection.empty() || collection.find('$') != std::string::npos || collection.starts_with("system."))
        co_return refuse(
            "Enter a name for the first collection (MongoDB creates a database when its first collection "
            "is created).");
      statement = db::mongo_create_database_script(wanted->name, collection);
      break;
    }
    case DbServerEngine::redis: co_return refuse("Redis has no named databases.");
  }
  auto run = run_statement(call.app.services, *id, *engine, std::move(statement), std::nullopt);
  co_return reply_of(co_await std::move(run));
}

runtime::Task<ipc::CommandReply> db_create_user(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto scope = args.text("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto password = args.text("password");
  if (!password) co_return std::unexpected(password.error());
  auto create = create_db_user(call.app.services, *id, *engine, *name, *scope, *password);
  co_return reply_of(co_await std::move(create));
}

runtime::Task<ipc::CommandReply> db_change_password(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto scope = args.text("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto password = args.text("password");
  if (!password) co_return std::unexpected(password.error());
  if (auto problem = db::check_db_password(*password)) co_return refuse(*problem);
  auto statement = db::change_password_statement(*engine, *name, *scope, *password);
  if (!statement) co_return refuse(std::string(db::not_supported));
  auto run = run_statement(call.app.services, *id, *engine, std::move(*statement), std::nullopt);
  co_return reply_of(co_await std::move(run));
}

runtime::Task<ipc::CommandReply> db_grant(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto scope = args.text("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto database = args.text("database");
  if (!database) co_return std::unexpected(database.error());
  auto access = args.record<db::AccessScope>(
      "access", [](const json::Document& v) { return db::decode_access_scope(v); });
  if (!access) co_return std::unexpected(access.error());
  auto grant = grant_db_access(call.app.services, *id, *engine, *user, *scope, *database, *access);
  co_return reply_of(co_await std::move(grant));
}

runtime::Task<ipc::CommandReply> db_revoke(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto scope = args.text("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto target = args.record<db::RevokeTarget>(
      "target", [](const json::Document& v) { return db::decode_revoke_target(v); });
  if (!target) co_return std::unexpected(target.error());
  AppServices& services = call.app.services;
  if (auto* mysql = std::get_if<db::MysqlRevoke>(&*target)) {
    if (!db::is_backtick_quoted_name(mysql->quoted_database)) co_return refuse("That grant can't be revoked here.");
    auto run = run_statement(services, *id, *engine,
                             db::mysql_revoke_database_sql(mysql->quoted_database, *user, *scope), std::nullopt);
    co_return reply_of(co_await std::move(run));
  }
  if (auto* pg = std::get_if<db::PostgresRevoke>(&*target)) {
    auto first = run_statement(services, *id, *engine, db::pg_revoke_schema_sql(*user), pg->database);
    if (auto done = co_await std::move(first); !done) co_return reply_of(done);
    auto second = run_statement(services, *id, *engine,
                                db::pg_revoke_database_sql(*user, pg->database, pg->is_owner), std::nullopt);
    co_return reply_of(co_await std::move(second));
  }
  const auto& mongo = std::get<db::MongoRevoke>(*target);
  auto run = run_statement(services, *id, *engine,
                           db::mongo_revoke_script(*scope, *user, mongo.role, mongo.database), std::nullopt);
  co_return reply_of(co_await std::move(run));
}

runtime::Task<ipc::CommandReply> db_drop_user(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto scope = args.text("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto databases_list = text_list_arg(args, "databases");
  if (!databases_list) co_return std::unexpected(databases_list.error());
  AppServices& services = call.app.services;
  auto statement = db::drop_user_statement(*engine, *name, *scope);
  if (!statement) co_return refuse(std::string(db::not_supported));
  if (*engine == DbServerEngine::mongo) {
    auto run = run_db_admin(services, *id, *engine, std::move(*statement), std::nullopt, seconds(30), false);
    auto output = co_await std::move(run);
    if (!output) co_return std::unexpected(db_rejection(output.error()));
    if (output->value.is_boolean() && !output->value.get<bool>()) co_return refuse("User not found.");
    co_return ipc::Json(nullptr);
  }
  if (*engine == DbServerEngine::postgres) {
    for (const auto& database : *databases_list) {
      if (database == "template0") continue;
      auto release = run_statement(services, *id, *engine, db::pg_release_role_sql(*name), database, seconds(60));
      auto released = co_await std::move(release);
      if (released) continue;
      if (released.error().message.find("is not currently accepting connections") != std::string::npos) continue;
      co_return reply_of(std::unexpected(DbError{
          fill("Could not release {}'s objects in {}: {}", *name, database, released.error().message),
          released.error().needs_auth}));
    }
  }
  auto run = run_statement(services, *id, *engine, std::move(*statement), std::nullopt);
  co_return reply_of(co_await std::move(run));
}

runtime::Task<ipc::CommandReply> db_create_with_user(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto database = args.text("database");
  if (!database) co_return std::unexpected(database.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto scope = args.text("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto password = args.text("password");
  if (!password) co_return std::unexpected(password.error());
  if (auto problem = db::check_db_name(*database, *engine)) co_return refuse(*problem);
  if (auto problem = db::check_db_user_name(*user, *engine)) co_return refuse(*problem);
  if (auto problem = db::check_db_password(*password)) co_return refuse(*problem);
  if (db::is_mysql_family(*engine))
    if (auto problem = db::check_db_host(*scope)) co_return refuse(*problem);

  AppServices& services = call.app.services;
  auto server = app_state_server_by_id(*services.app_state, *id);
  if (!server) co_return refuse(server.error());
  auto detect = detection_for_server(services, *id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return refuse(detection.error());
  const db::DbEngineRecord record = db::engine_record_in(*detection, *engine);

  if (db::is_mysql_family(*engine)) {
    auto create_db = run_statement(services, *id, *engine,
                                   db::mysql_create_database_sql(*database, "utf8mb4", ""), std::nullopt);
    if (auto done = co_await std::move(create_db); !done)
      co_return reply_of(std::unexpected(db::prefixed(done.error(), "Could not create the database: ")));
    auto create_user = create_db_user(services, *id, *engine, *user, *scope, *password);
    if (auto done = co_await std::move(create_user); !done) {
      DbError error = db::prefixed(done.error(), "Could not create the user: ");
      error.message += fill(" The database {} was created.", *database);
      co_return reply_of(std::unexpected(error));
    }
    auto grant = grant_db_access(services, *id, *engine, *user, *scope, *database, db::AccessScope::all);
    if (auto done = co_await std::move(grant); !done)
      co_return reply_of(std::unexpected(
          db::prefixed(done.error(), "The database and user were created, but access could not be granted: ")));
  } else if (*engine == DbServerEngine::postgres) {
    auto create_user = create_db_user(services, *id, *engine, *user, "", *password);
    if (auto done = co_await std::move(create_user); !done)
      co_return reply_of(std::unexpected(db::prefixed(done.error(), "Could not create the user: ")));
    auto create_db = run_statement(services, *id, *engine,
                                   db::pg_create_database_sql(*database, *user, std::nullopt), std::nullopt);
    if (auto done = co_await std::move(create_db); !done)
      co_return reply_of(std::unexpected(db::prefixed(
          done.error(), fill("The user {} was created, but the database could not be: ", *user))));
    // The schema rights are a courtesy on top of ownership; their failure changes nothing.
    auto schema = run_statement(services, *id, *engine, db::pg_schema_grants_sql(*user, db::AccessScope::owner),
                                *database);
    (void)co_await std::move(schema);
  } else if (*engine == DbServerEngine::mongo) {
    auto create_user = create_db_user(services, *id, *engine, *user, "admin", *password);
    if (auto done = co_await std::move(create_user); !done)
      co_return reply_of(std::unexpected(db::prefixed(done.error(), "Could not create the user: ")));
    auto grant = grant_db_access(services, *id, *engine, *user, "admin", *database, db::AccessScope::all);
    if (auto done = co_await std::move(grant); !done)
      co_return reply_of(std::unexpected(
          db::prefixed(done.error(), "The user was created, but access could not be granted: ")));
  } else {
    co_return refuse("Redis has no named databases.");
  }

  const std::string host = record.listens_only_locally ? "127.0.0.1" : server->host;
  std::string note;
  if (*engine == DbServerEngine::mongo) {
    note = "MongoDB creates the database when the first document is written.";
    auto auth = record.extras.find("auth");
    if (auth == record.extras.end() || auth->second != "enabled")
      note += " Access control is currently disabled in mongod.conf, so the password is not enforced yet.";
  }
  const std::string_view scheme = *engine == DbServerEngine::postgres ? "postgresql"
                                  : *engine == DbServerEngine::mongo  ? "mongodb"
                                                                      : "mysql";
  std::string uri = fill("{}://{}:{}@{}:{}/{}", scheme, db::percent_encode_url_part(*user),
                         db::percent_encode_url_part(*password), url_host(host), record.port,
                         db::percent_encode_url_part(*database));
  if (*engine == DbServerEngine::mongo) uri += "?authSource=admin";
  ipc::Json reply = ipc::Json::object();
  reply["engine"] = db::engine_text(*engine);
  reply["host"] = host;
  reply["port"] = record.port;
  reply["database"] = *database;
  reply["user"] = *user;
  reply["password"] = *password;
  reply["localOnly"] = record.listens_only_locally;
  reply["note"] = note;
  reply["uri"] = uri;
  co_return reply;
}

}  // namespace quarn::app
