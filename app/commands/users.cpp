/*
 * Reads and changes the accounts of a server. Each command except the password generator looks up
 * the server by id and runs its work through the session pool, so it needs no open connection
 * passed in. The listings run a script and parse its output, and count only if the parser found
 * the report complete; loading, changing and creating are left to the users module, which returns
 * either a result or an error. Arguments are checked before a server is contacted.
 */
#include "app/commands/users.hpp"

#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/users/change.hpp"
#include "core/modules/users/failed_logins.hpp"
#include "core/modules/users/keys_listing.hpp"
#include "core/modules/users/name_rules.hpp"
#include "core/modules/users/operations.hpp"
#include "core/modules/users/sections.hpp"
#include "core/modules/users/sessions.hpp"
#include "core/modules/users/sudo_rules.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// Runs a read-only users script as root and hands its output to the parser; the report counts
// only when the closing section arrived.
// Kept alive by the caller: call.
template <class Parse>
runtime::Task<ipc::CommandReply> read_report(ipc::Call& call, std::string script,
                                             std::chrono::seconds limit, Parse parse) {
  // The script, the time limit and the parser are taken by value, so they live in this coroutine's
  // frame and stay valid across the await. Only the call is a reference.
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = users::users_run_script(session_pool(call), std::move(*server), std::move(script),
                                     limit, std::nullopt, true);
  auto out = co_await std::move(run);
  // The output stays in this frame until the reply is built, so the parser may take a view of it.
  auto report = parse(out.stdout_text);
  // Completeness decides, not the exit status: output cut off by a timeout or a lost connection
  // would otherwise pass for a short but valid list. The error text is then taken from the run
  // itself.
  if (!report.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return users::to_json(report);
}

}  // namespace

runtime::Task<ipc::CommandReply> users_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto loading = users::load_users_directory(session_pool(call), std::move(*server));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(loaded.error());
  // The loaded pair holds the directory first and the login's own details second; the page
  // receives them under the keys directory and me.
  ipc::Json result = ipc::Json::object();
  result["directory"] = users::to_json(loaded->first);
  result["me"] = users::to_json(loaded->second);
  co_return result;
}

runtime::Task<ipc::CommandReply> users_change(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  // The JSON is turned into a typed change while the arguments are read, so a malformed change is
  // refused before the server is looked up.
  auto change = args.record<users::Change>("change", [](const json::Document& v) {
    return users::change_from_json(v);
  });
  if (!change) co_return std::unexpected(change.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto applying = users::apply_user_change(session_pool(call), std::move(*server), std::move(*change));
  auto applied = co_await std::move(applying);
  if (!applied) co_return std::unexpected(applied.error());
  co_return *applied;
}

runtime::Task<ipc::CommandReply> users_create(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto user = args.record<users::NewUser>("user", [](const json::Document& v) {
    return users::new_user_from_json(v);
  });
  if (!user) co_return std::unexpected(user.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto creating = users::create_user(session_pool(call), std::move(*server), std::move(*user));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(created.error());
  // Warnings belong to a successful creation; a failure has already returned its error. The array
  // is always present and is empty when there is nothing to warn about.
  ipc::Json warnings = ipc::Json::array();
  for (const auto& w : *created) warnings.push_back(w);
  ipc::Json result = ipc::Json::object();
  result["warnings"] = std::move(warnings);
  co_return result;
}

ipc::CommandReply users_generate_password(ipc::Call&) {
  return ipc::Json(users::generate_password());
}

// Like the two commands below, it supplies only a script, a time limit and a parser; read_report
// does the lookup, the run and the completeness check.
runtime::Task<ipc::CommandReply> users_sudo(ipc::Call& call) {
  auto reading = read_report(call, users::build_sudoers_listing_script(), 40s,
                             [](std::string_view out) { return users::list_sudoers(out); });
  co_return co_await std::move(reading);
}

runtime::Task<ipc::CommandReply> users_sessions(ipc::Call& call) {
  auto reading = read_report(call, users::build_sessions_script(), 40s,
                             [](std::string_view out) { return users::parse_sessions_output(out); });
  co_return co_await std::move(reading);
}

runtime::Task<ipc::CommandReply> users_failed(ipc::Call& call) {
  // This report is allowed 60 seconds, where the sudo and session reports get 40.
  auto reading = read_report(call, users::build_failed_logins_script(), 60s,
                             [](std::string_view out) { return users::parse_failed_logins(out); });
  co_return co_await std::move(reading);
}

// Follows the same steps as read_report but cannot use it directly, because the script depends on
// a second argument. The user name is read first, so the script is built only once both arguments
// are present.
runtime::Task<ipc::CommandReply> users_keys(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = users::users_run_script(session_pool(call), std::move(*server),
                                     users::build_keys_script(*user), 40s, std::nullopt, true);
  auto out = co_await std::move(run);
  auto listing = users::parse_keys_output(out.stdout_text);
  // Without this check, a listing that broke off early would look like an account with fewer keys
  // than it has.
  if (!listing.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return users::to_json(listing);
}

runtime::Task<ipc::CommandReply> users_process_count(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The login's own rights suffice: /proc shows every process's owner. Best effort: an account
  // that does not exist or a server that does not answer counts 0.
  auto run = users::users_run_script(session_pool(call), std::move(*server),
                                     users::process_count_script(*user), 15s, std::nullopt, false);
  auto out = co_await std::move(run);
  // The script's output is trimmed before it is read as a number, so a trailing line break does no
  // harm: "17" followed by a newline gives 17. Empty or non-numeric output gives 0, and the run's
  // own error is not reported, so 0 can also mean that no count was obtained.
  co_return ipc::Json(users::read_u32(text::trim_unicode(out.stdout_text)).value_or(0));
}

}  // namespace quarn::app
