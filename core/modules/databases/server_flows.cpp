/*
 * Answers reads about a server's database engines and manages the administrator sign-ins, which
 * live in a map in the shared state guarded by sign_ins_mutex. sign_in puts the new entry into the
 * map first, tests it with a statement, and takes it back if the test fails. The loading functions
 * send a script through run_db_admin, parse what it returned and answer with JSON.
 */
#include "core/modules/databases/server_flows.hpp"

#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/names.hpp"
#include "core/modules/databases/password_input.hpp"

namespace quarn::databases {

using std::chrono::seconds;

runtime::Task<std::expected<json::Document, std::string>> detect_databases(DbAccess access,
                                                                           std::string id) {
  auto detect = detect_db_engines(access, id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  // Both the detection and the sudo probe must succeed; an error in either ends the call without a
  // partial reply.
  auto probe = login_can_sudo(access, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  json::Document signed_in = json::Document::object();
  // Only the user name goes into the reply, not the password. An engine without a sign-in gets no
  // key at all.
  for (auto engine : {DbServerEngine::mysql, DbServerEngine::postgres, DbServerEngine::mongo})
    if (auto sign_in = signed_in_credentials(access.state, id, engine))
      signed_in[std::string(engine_text(engine))] = sign_in->user;
  json::Document reply = json::Document::object();
  reply["detection"] = db_detection_to_json(*detection);
  reply["canSudo"] = *can_sudo;
  reply["signedIn"] = std::move(signed_in);
  reply["installBlockers"] = missing_engine_blockers_to_json(*detection);
  co_return reply;
}

runtime::Task<std::expected<void, DbError>> sign_in(DbAccess access, std::string id,
                                                    DbServerEngine engine, std::string user,
                                                    std::string password) {
  // The password reaches the client as the first line of its input, ahead of the SQL, and the
  // dump tools through a credentials file of lines: a line break would cut it short and turn the
  // rest into statements or file lines.
  if (auto problem = check_password_input(password)) co_return std::unexpected(db_fail(*problem));
  if (has_control(user))
    co_return std::unexpected(
        db_fail("The user name cannot contain control characters or line breaks."));
  const std::string key = sign_in_key(id, engine);
  // Holds the earlier sign-in for this server and engine, so that a failed attempt does not cost
  // the user one that worked.
  std::optional<SignIn> replaced;
  {
    // The block ends the lock before the co_await below. A mutex held across a suspension would
    // block other users of the map, and the coroutine might resume on another thread.
    std::lock_guard lock(access.state.sign_ins_mutex);
    auto& sign_ins = access.state.db_sign_ins;
    if (auto it = sign_ins.find(key); it != sign_ins.end()) replaced = it->second;
    // run_db_admin is given no user or password, so the new pair has to be in the shared map
    // before the test runs.
    sign_ins.insert_or_assign(key, SignIn{user, password});
  }
  // MongoDB gets a script that lists the databases, which needs a login with rights, where a bare
  // connection could succeed without one. The SQL engines get the smallest statement there is.
  const std::string test =
      engine == DbServerEngine::mongo
          ? "return db.adminCommand({ listDatabases: 1 }).databases.map(function(d) { return { name: "
            "d.name, size: Number(d.sizeOnDisk), empty: !!d.empty }; });"
          : "SELECT 1;";
  auto run = run_db_admin(access, id, engine, test, std::nullopt, seconds(30), false);
  auto outcome = co_await std::move(run);
  if (outcome) co_return std::expected<void, DbError>{};
  {
    // Taken again for the rollback: the earlier entry returns if there was one, otherwise the key
    // is removed and the engine counts as not signed in.
    std::lock_guard lock(access.state.sign_ins_mutex);
    auto& sign_ins = access.state.db_sign_ins;
    if (replaced) sign_ins.insert_or_assign(key, *replaced);
    else sign_ins.erase(key);
  }
  const std::string message =
      outcome.error().message.empty() ? "Sign-in failed." : outcome.error().message;
  co_return std::unexpected(DbError{message, false});
}

void sign_out(DbState& state, const std::string& id, DbServerEngine engine) {
  std::lock_guard lock(state.sign_ins_mutex);
  // Erasing a key that is not in the map does nothing, so signing out twice has the same result as
  // once.
  state.db_sign_ins.erase(sign_in_key(id, engine));
}

runtime::Task<std::expected<json::Document, DbError>> load_databases(DbAccess access,
                                                                     std::string id,
                                                                     DbServerEngine engine) {
  // Redis is refused before a command is sent; its databases appear in the keyspace figures of the
  // Redis flows instead.
  if (engine == DbServerEngine::redis) co_return std::unexpected(db_fail(std::string(not_supported)));
  if (engine == DbServerEngine::postgres) {
    auto run = run_db_admin(access, id, engine, std::string(postgres_listing_script()),
                            std::nullopt, seconds(30), false);
    auto output = co_await std::move(run);
    if (!output) co_return std::unexpected(output.error());
    auto listing = read_postgres_listing(output->stdout_text);
    if (!listing) co_return std::unexpected(db_fail(listing.error()));
    co_return db_listing_to_json(*listing);
  }
  if (engine == DbServerEngine::mongo) {
    auto run = run_db_admin(access, id, engine, std::string(mongo_listing_script()), std::nullopt,
                            seconds(30), false);
    auto output = co_await std::move(run);
    if (!output) co_return std::unexpected(output.error());
    // The MongoDB listing is read from the parsed value of the run, while the PostgreSQL and MySQL
    // listings are read from its standard output.
    auto listing = read_mongo_listing(output->value);
    if (!listing) co_return std::unexpected(db_fail(listing.error()));
    co_return db_listing_to_json(*listing);
  }
  // Engines not handled above take the MySQL path, and the listing script is chosen by engine.
  auto first = run_db_admin(access, id, engine, mysql_listing_script(engine), std::nullopt,
                            seconds(30), false);
  auto output = co_await std::move(first);
  if (!output) co_return std::unexpected(output.error());
  DbListing listing = read_mysql_listing(output->stdout_text);
  // The grants script is built from the accounts found by the first run, so the two runs cannot be
  // swapped, and without accounts the second one is left out.
  if (!listing.users.empty()) {
    auto second = run_db_admin(access, id, engine, mysql_grants_script(listing.users),
                               std::nullopt, seconds(30), true);
    auto grants = co_await std::move(second);
    // A failed grant run leaves every account listed without grants.
    if (grants) read_mysql_grants(grants->stdout_text, listing.users);
  }
  co_return db_listing_to_json(listing);
}

runtime::Task<std::expected<json::Document, DbError>> load_charsets(DbAccess access,
                                                                    std::string id,
                                                                    DbServerEngine engine) {
  // The id is not needed after this call and can be moved. The script is the same whichever engine
  // is passed.
  auto run = run_db_admin(access, std::move(id), engine, std::string(charsets_script()),
                          std::nullopt, seconds(30), false);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return charset_list_to_json(read_charsets(output->stdout_text));
}

}  // namespace quarn::databases
