/*
 * Connects the page's database commands to the databases module and supplies the helpers for
 * access, engine decoding and rejections. A handler decodes its arguments to plain error texts,
 * calls the module and converts the outcome. Failures of signing in and loading are structured
 * errors and are sent as JSON, so the page can receive either form.
 */
#include "app/commands/databases.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/names.hpp"
#include "core/modules/databases/server_flows.hpp"

namespace quarn::app {

namespace db = databases;
using db::DbError;

db::DbAccess db_access(AppServices& services) {
  // The lookup function below captures this reference, so the access value must not be used after
  // the app state is gone.
  AppState& state = *services.app_state;
  return db::DbAccess{*state.sessions, services.databases,
                      [&state](const std::string& id) { return app_state_server_by_id(state, id); }};
}

// An engine that cannot be decoded yields a plain text error, not a DbError, so callers return it
// without db_rejection.
std::expected<db::DbServerEngine, std::string> engine_arg(ipc::Call& call) {
  return call.args().record<db::DbServerEngine>(
      "engine", [](const json::Document& v) { return db::decode_engine(v); });
}

ipc::Json db_rejection(const DbError& error) {
  return db::db_error_to_json(error);
}

// Only the error needs converting to JSON; a document is moved into the reply unchanged.
ipc::CommandReply db_reply(std::expected<json::Document, DbError> reply) {
  if (!reply) return std::unexpected(db_rejection(reply.error()));
  return std::move(*reply);
}

runtime::Task<ipc::CommandReply> db_detect(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto detect = db::detect_databases(db_access(call.app.services), *id);
  auto reply = co_await std::move(detect);
  // The error goes out as it is, without db_rejection, unlike the failures of db_load and
  // db_charsets.
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(*reply);
}

runtime::Task<ipc::CommandReply> db_sign_in(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto password = args.text("password");
  if (!password) co_return std::unexpected(password.error());
  auto signing = db::sign_in(db_access(call.app.services), std::move(*id), *engine,
                             std::move(*user), std::move(*password));
  auto signed_in = co_await std::move(signing);
  if (!signed_in) co_return std::unexpected(db_rejection(signed_in.error()));
  // Success carries no data, so neither the user nor the password is sent back.
  co_return ipc::Json(nullptr);
}

ipc::CommandReply db_sign_out(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) return std::unexpected(engine.error());
  // Works on the kept database state alone, without a server lookup or anything to await, and the
  // reply is null whatever was stored.
  db::sign_out(call.app.services.databases, *id, *engine);
  return ipc::Json(nullptr);
}

ipc::CommandReply db_generate_password(ipc::Call&) {
  return ipc::Json(db::generate_db_password());
}

runtime::Task<ipc::CommandReply> db_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  // The id is moved and resolved later through the lookup function inside the access value, so no
  // server record is fetched here.
  auto loading = db::load_databases(db_access(call.app.services), std::move(*id), *engine);
  auto reply = co_await std::move(loading);
  co_return db_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> db_charsets(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto loading = db::load_charsets(db_access(call.app.services), std::move(*id), *engine);
  auto reply = co_await std::move(loading);
  co_return db_reply(std::move(reply));
}

}  // namespace quarn::app
