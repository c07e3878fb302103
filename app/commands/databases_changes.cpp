// The commands that change databases and accounts: create and drop databases, users, grants,
// passwords, and the one-step database with its user.
#include "app/commands/databases.hpp"

#include "app/commands/files.hpp"
#include "app/state/services.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/changes.hpp"

namespace quarn::app {

namespace {

namespace db = databases;

// Success becomes JSON null because these flows hand back nothing but their outcome; a failure is
// first put into the reply's error form by db_rejection. db_create_with_user does not come through
// here, since its result goes to db_reply instead.
ipc::CommandReply reply_of(const db::DbResult& result) {
  if (!result) return std::unexpected(db_rejection(result.error()));
  return ipc::Json(nullptr);
}

}  // namespace

// The command is a coroutine holding `call` by reference, so the caller must keep the call alive
// until the task finishes. Arguments are read one at a time and the first that cannot be read ends
// the command with its own error, so the flow starts only once all of them are good. The other
// commands here follow the same pattern.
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
  // Dereferencing is valid here only because each std::expected was tested above. The strings are
  // moved because nothing reads them again; a later use of id or name in this command would see a
  // moved-from string.
  auto run = db::drop_database(db_access(call.app.services), std::move(*id), *engine,
                               std::move(*name), *force);
  auto done = co_await std::move(run);
  co_return reply_of(done);
}

// Apart from id and engine, everything about the new database arrives as one record, so a decoding
// error in any part of it refuses the command before create_database is called.
runtime::Task<ipc::CommandReply> db_create_database(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  // The "db" here is the argument's key in the call and has nothing to do with the namespace alias
  // of the same name. The lambda passes the value to decode_new_database, whose error text becomes
  // the command's error.
  auto wanted = call.args().record<db::NewDatabase>(
      "db", [](const json::Document& v) { return db::decode_new_database(v); });
  if (!wanted) co_return std::unexpected(wanted.error());
  auto run = db::create_database(db_access(call.app.services), std::move(*id), *engine,
                                 std::move(*wanted));
  auto done = co_await std::move(run);
  co_return reply_of(done);
}

// The order of the reads decides which error the caller sees: with both scope and password
// unreadable, only the scope error is reported.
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
  // Name, scope and password are three strings side by side, so swapping two of them still
  // compiles. Keep them in the order the flow declares.
  auto create = db::create_db_user(db_access(call.app.services), std::move(*id), *engine,
                                   std::move(*name), std::move(*scope), std::move(*password));
  auto done = co_await std::move(create);
  co_return reply_of(done);
}

// Reads the same five arguments in the same order as db_create_user; only the flow differs. The
// account is identified by name and scope together, so both have to be sent along with the new
// password.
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
  auto change = db::change_db_password(db_access(call.app.services), std::move(*id), *engine,
                                       std::move(*name), std::move(*scope), std::move(*password));
  auto done = co_await std::move(change);
  co_return reply_of(done);
}

// The account is given by user and scope, the object by database, and the extent of the grant by a
// decoded access record. All six values have to be read before the flow runs.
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
  // Access is decoded into a typed AccessScope here, so a value the decoder refuses never reaches
  // grant_db_access.
  auto access = args.record<db::AccessScope>(
      "access", [](const json::Document& v) { return db::decode_access_scope(v); });
  if (!access) co_return std::unexpected(access.error());
  // User, scope and database are adjacent strings that the compiler cannot tell apart, so their
  // order matters. Access is passed by plain dereference, unlike the strings, which are moved.
  auto grant = db::grant_db_access(db_access(call.app.services), std::move(*id), *engine,
                                   std::move(*user), std::move(*scope), std::move(*database),
                                   *access);
  auto done = co_await std::move(grant);
  co_return reply_of(done);
}

// Mirrors db_grant up to the scope, but takes one decoded target in place of a database name and
// an access record.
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
  // A target that fails to decode ends the command here, so a malformed request never turns into a
  // revoke of something else.
  auto target = args.record<db::RevokeTarget>(
      "target", [](const json::Document& v) { return db::decode_revoke_target(v); });
  if (!target) co_return std::unexpected(target.error());
  auto revoke = db::revoke_db_access(db_access(call.app.services), std::move(*id), *engine,
                                     std::move(*user), std::move(*scope), std::move(*target));
  auto done = co_await std::move(revoke);
  co_return reply_of(done);
}

// Besides the account's name and scope, the flow needs a list of database names, which the caller
// has to supply; it is not looked up here.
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
  // text_list_arg reports a list it cannot read as an error, which stops the command before the
  // account is touched.
  auto databases_list = text_list_arg(args, "databases");
  if (!databases_list) co_return std::unexpected(databases_list.error());
  auto drop = db::drop_db_user(db_access(call.app.services), std::move(*id), *engine,
                               std::move(*name), std::move(*scope), std::move(*databases_list));
  auto done = co_await std::move(drop);
  co_return reply_of(done);
}

// Hands both creations to a single flow instead of chaining db_create_database and db_create_user,
// so this command sees one combined result and has no half-finished state of its own to handle.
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
  // Four strings follow the engine: database, user, scope, password. The compiler accepts them in
  // any order, so check them against the flow when changing either side.
  auto create = db::create_database_with_user(db_access(call.app.services), std::move(*id),
                                              *engine, std::move(*database), std::move(*user),
                                              std::move(*scope), std::move(*password));
  auto reply = co_await std::move(create);
  // This flow's result goes through db_reply and not reply_of, so the reply is whatever db_reply
  // makes of it and not a fixed null.
  co_return db_reply(std::move(reply));
}

}  // namespace quarn::app
