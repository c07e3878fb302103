#include "app/commands/databases.hpp"

#include <algorithm>

#include "app/commands/library_state.hpp"
#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/names.hpp"
#include "core/modules/databases/password_input.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::app {

namespace db = databases;
using db::DbError;
using db::DbServerEngine;
using std::chrono::seconds;

runtime::Task<std::expected<void, std::string>> require_db_sudo(AppServices& services, std::string id) {
  auto probe = login_can_sudo(*services.app_state, std::move(id));
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  if (!*can_sudo) co_return std::unexpected(std::string(db::admin_message));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<db::DbDetection, std::string>> detect_db_engines(AppServices& services,
                                                                             std::string id) {
  AppState& state = *services.app_state;
  auto probe = login_can_sudo(state, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto server = app_state_server_by_id(state, id);
  if (!server) co_return std::unexpected(server.error());
  auto run = ssh::session_manager_run(*state.sessions, std::move(*server),
                                      std::string(db::db_detection_script()), std::nullopt,
                                      seconds(45), *can_sudo);
  const ssh::ExecOutput output = co_await std::move(run);
  auto detection = db::parse_db_detection(output.stdout_text);
  if (!detection) co_return std::unexpected(ssh::exec_output_error_text(output));
  {
    std::lock_guard lock(services.databases.detections_mutex);
    services.databases.db_detections.insert_or_assign(id, *detection);
  }
  co_return std::move(*detection);
}

runtime::Task<std::expected<db::DbDetection, std::string>> detection_for_server(AppServices& services,
                                                                                std::string id) {
  {
    std::lock_guard lock(services.databases.detections_mutex);
    if (auto it = services.databases.db_detections.find(id); it != services.databases.db_detections.end())
      co_return it->second;
  }
  auto detect = detect_db_engines(services, std::move(id));
  co_return co_await std::move(detect);
}

runtime::Task<std::expected<db::DbEngineRecord, std::string>> engine_record_for(AppServices& services,
                                                                               std::string id,
                                                                               DbServerEngine engine) {
  auto detect = detection_for_server(services, std::move(id));
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return db::engine_record_in(*detection, engine);
}

runtime::Task<ssh::ExecOutput> run_db_root(AppServices& services, store::Server server, std::string script,
                                           std::optional<std::string> input, seconds limit) {
  return ssh::session_manager_run(*services.app_state->sessions, std::move(server), std::move(script),
                                  std::move(input), limit, true);
}

std::optional<db::SignIn> signed_in_credentials(AppServices& services, const std::string& id,
                                                DbServerEngine engine) {
  std::lock_guard lock(services.databases.sign_ins_mutex);
  auto it = services.databases.db_sign_ins.find(db::sign_in_key(id, engine));
  if (it == services.databases.db_sign_ins.end()) return std::nullopt;
  return it->second;
}

runtime::Task<std::expected<db::DbAdminOutput, DbError>> run_db_admin(
    AppServices& services, std::string id, DbServerEngine engine, std::string script,
    std::optional<std::string> database, seconds limit, bool force) {
  AppState& state = *services.app_state;
  auto server = app_state_server_by_id(state, id);
  if (!server) co_return std::unexpected(db::db_fail(server.error()));
  auto find = engine_record_for(services, id, engine);
  auto found = co_await std::move(find);
  if (!found) co_return std::unexpected(db::db_fail(found.error()));
  const db::DbEngineRecord record = std::move(*found);
  const auto sign_in = signed_in_credentials(services, id, engine);
  auto probe = login_can_sudo(state, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(db::db_fail(can_sudo.error()));
  if (!sign_in && engine != DbServerEngine::mongo && !*can_sudo)
    co_return std::unexpected(
        DbError{std::string(db::admin_message) + std::string(db::sign_in_sentence), true});
  db::AdminInvocation invocation;
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      invocation = db::mysql_admin_invocation(record, sign_in, script, database, limit, force);
      break;
    case DbServerEngine::postgres:
      invocation = db::psql_admin_invocation(record, sign_in, script, database, limit);
      break;
    case DbServerEngine::mongo: invocation = db::mongosh_admin_invocation(record, sign_in, script, limit); break;
    case DbServerEngine::redis: co_return std::unexpected(db::db_fail(std::string(db::not_supported)));
  }
  auto run = ssh::session_manager_run(*state.sessions, std::move(*server), std::move(invocation.command),
                                      std::move(invocation.stdin_text), invocation.limit, invocation.sudo);
  const ssh::ExecOutput output = co_await std::move(run);
  auto outcome = db::read_admin_outcome(engine, output);
  if (outcome) co_return std::move(*outcome);
  if (db::is_authentication_failure(engine, outcome.error())) {
    {
      std::lock_guard lock(services.databases.sign_ins_mutex);
      services.databases.db_sign_ins.erase(db::sign_in_key(id, engine));
    }
    co_return std::unexpected(DbError{outcome.error(), true});
  }
  co_return std::unexpected(db::db_fail(outcome.error()));
}

// Kept alive by the caller: server, credentials.
runtime::Task<std::expected<std::optional<std::string>, std::string>> write_admin_credentials_file(
    AppServices& services, const store::Server& server, DbServerEngine engine,
    const std::optional<db::SignIn>& credentials) {
  if (!credentials) co_return std::optional<std::string>();
  auto content = db::credentials_file_content(engine, credentials->user, credentials->password);
  if (!content) co_return std::optional<std::string>();
  auto run = ssh::session_manager_run(*services.app_state->sessions, server,
                                      std::string(db::credentials_file_command), std::move(*content),
                                      seconds(20), true);
  const ssh::ExecOutput output = co_await std::move(run);
  const std::string path(text::trim_unicode(output.stdout_text));
  if (output.exit_code == 0 && db::is_credentials_file_path(path)) co_return std::optional<std::string>(path);
  co_return std::unexpected("Could not pass the admin credentials to the server: " +
                            ssh::exec_output_error_text(output));
}

std::expected<DbServerEngine, std::string> engine_arg(ipc::Call& call) {
  return call.args().record<DbServerEngine>(
      "engine", [](const json::Document& v) { return db::decode_engine(v); });
}

ipc::Json db_rejection(const DbError& error) {
  return db::db_error_to_json(error);
}

runtime::Task<ipc::CommandReply> db_detect(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppServices& services = call.app.services;
  auto detect = detect_db_engines(services, *id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  auto probe = login_can_sudo(*services.app_state, *id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  ipc::Json signed_in = ipc::Json::object();
  for (auto engine : {DbServerEngine::mysql, DbServerEngine::postgres, DbServerEngine::mongo})
    if (auto sign_in = signed_in_credentials(services, *id, engine))
      signed_in[std::string(db::engine_text(engine))] = sign_in->user;
  ipc::Json reply = ipc::Json::object();
  reply["detection"] = db::db_detection_to_json(*detection);
  reply["canSudo"] = *can_sudo;
  reply["signedIn"] = std::move(signed_in);
  reply["installBlockers"] = db::missing_engine_blockers_to_json(*detection);
  co_return reply;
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
  // The password reaches the client as the first line of its input, ahead of the SQL, and the
  // dump tools through a credentials file of lines: a line break would cut it short and turn the
  // rest into statements or file lines.
  if (auto problem = db::check_password_input(*password))
    co_return std::unexpected(db_rejection(db::db_fail(*problem)));
  if (db::has_control(*user))
    co_return std::unexpected(
        db_rejection(db::db_fail("The user name cannot contain control characters or line breaks.")));
  AppServices& services = call.app.services;
  const std::string key = db::sign_in_key(*id, *engine);
  std::optional<db::SignIn> replaced;
  {
    std::lock_guard lock(services.databases.sign_ins_mutex);
    auto& sign_ins = services.databases.db_sign_ins;
    if (auto it = sign_ins.find(key); it != sign_ins.end()) replaced = it->second;
    sign_ins.insert_or_assign(key, db::SignIn{*user, *password});
  }
  const std::string test =
      *engine == DbServerEngine::mongo
          ? "return db.adminCommand({ listDatabases: 1 }).databases.map(function(d) { return { name: "
            "d.name, size: Number(d.sizeOnDisk), empty: !!d.empty }; });"
          : "SELECT 1;";
  auto run = run_db_admin(services, *id, *engine, test, std::nullopt, seconds(30), false);
  auto outcome = co_await std::move(run);
  if (outcome) co_return ipc::Json(nullptr);
  {
    std::lock_guard lock(services.databases.sign_ins_mutex);
    auto& sign_ins = services.databases.db_sign_ins;
    if (replaced) sign_ins.insert_or_assign(key, *replaced);
    else sign_ins.erase(key);
  }
  const std::string message = outcome.error().message.empty() ? "Sign-in failed." : outcome.error().message;
  co_return std::unexpected(db_rejection(DbError{message, false}));
}

ipc::CommandReply db_sign_out(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) return std::unexpected(engine.error());
  AppServices& services = call.app.services;
  std::lock_guard lock(services.databases.sign_ins_mutex);
  services.databases.db_sign_ins.erase(db::sign_in_key(*id, *engine));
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
  AppServices& services = call.app.services;
  if (*engine == DbServerEngine::redis)
    co_return std::unexpected(db_rejection(db::db_fail(std::string(db::not_supported))));
  if (*engine == DbServerEngine::postgres) {
    auto run = run_db_admin(services, *id, *engine, std::string(db::postgres_listing_script()),
                            std::nullopt, seconds(30), false);
    auto output = co_await std::move(run);
    if (!output) co_return std::unexpected(db_rejection(output.error()));
    auto listing = db::read_postgres_listing(output->stdout_text);
    if (!listing) co_return std::unexpected(db_rejection(db::db_fail(listing.error())));
    co_return db::db_listing_to_json(*listing);
  }
  if (*engine == DbServerEngine::mongo) {
    auto run = run_db_admin(services, *id, *engine, std::string(db::mongo_listing_script()),
                            std::nullopt, seconds(30), false);
    auto output = co_await std::move(run);
    if (!output) co_return std::unexpected(db_rejection(output.error()));
    auto listing = db::read_mongo_listing(output->value);
    if (!listing) co_return std::unexpected(db_rejection(db::db_fail(listing.error())));
    co_return db::db_listing_to_json(*listing);
  }
  auto first = run_db_admin(services, *id, *engine, db::mysql_listing_script(*engine), std::nullopt,
                            seconds(30), false);
  auto output = co_await std::move(first);
  if (!output) co_return std::unexpected(db_rejection(output.error()));
  db::DbListing listing = db::read_mysql_listing(output->stdout_text);
  if (!listing.users.empty()) {
    auto second = run_db_admin(services, *id, *engine, db::mysql_grants_script(listing.users),
                               std::nullopt, seconds(30), true);
    auto grants = co_await std::move(second);
    // A failed grant run leaves every account listed without grants.
    if (grants) db::read_mysql_grants(grants->stdout_text, listing.users);
  }
  co_return db::db_listing_to_json(listing);
}

runtime::Task<ipc::CommandReply> db_charsets(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto run = run_db_admin(call.app.services, *id, *engine, std::string(db::charsets_script()),
                          std::nullopt, seconds(30), false);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(db_rejection(output.error()));
  co_return db::charset_list_to_json(db::read_charsets(output->stdout_text));
}

}  // namespace quarn::app
