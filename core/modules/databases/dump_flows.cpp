/*
 * Prepares backups and restores and manages the stored backup files. The two planners do not run
 * the dump themselves: they return a DumpTask with the server, a title, the finished script and,
 * when there is a sign-in, the credentials file already written on the server. That file outlives
 * the planning, so whoever receives a task has to pass it to discard_dump_task once the script is
 * done. Listing and deleting need no task and run their command as root at once.
 */
#include "core/modules/databases/dump_flows.hpp"

#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::databases {

namespace {

using std::chrono::seconds;

// What both planners need before they can build a script. Credentials are empty when no file was
// written, and the script builders receive them in that form.
struct DumpTarget {
  store::Server server;
  DbEngineRecord record;
  std::optional<DumpCredentials> credentials;
};

// The server, the engine's record and, with a sign-in, the credentials file written for it.
// Kept alive by the caller: id.
runtime::Task<std::expected<DumpTarget, std::string>> dump_target(DbAccess access,
                                                                  const std::string& id,
                                                                  DbServerEngine engine) {
  // Resolved before anything is written, so a server that cannot be used as root ends the plan
  // with no credentials file left on it.
  auto find = root_target(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto sign_in = signed_in_credentials(access.state, id, engine);
  auto write = write_admin_credentials_file(access, target->server, engine, sign_in);
  auto file = co_await std::move(write);
  // Two levels of result: an error means the write failed, while success with an empty value means
  // there was no file to write. Only the first stops the plan.
  if (!file) co_return std::unexpected(file.error());
  std::optional<DumpCredentials> credentials;
  // The user is read through sign_in only when a file came back, since without a sign-in there is
  // nothing to read it from.
  if (*file) credentials = DumpCredentials{**file, sign_in->user};
  co_return DumpTarget{std::move(target->server), engine_record_in(target->detection, engine),
                       std::move(credentials)};
}

}  // namespace

runtime::Task<std::expected<DumpTask, std::string>> plan_backup(DbAccess access, std::string id,
                                                                DbServerEngine engine,
                                                                std::string database) {
  // The id passed by reference is this coroutine's own parameter, so it lives in the frame for as
  // long as the awaited task needs it.
  auto find = dump_target(access, id, engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  // Has to be built before the return below, which moves the credentials out of the target.
  std::string script = dump_script(engine, target->record, database, target->credentials);
  co_return DumpTask{std::move(target->server), std::move(target->credentials),
                     text::fill("Back up {} ({})", database, engine_label(engine)),
                     std::move(script)};
}

runtime::Task<std::expected<DumpTask, std::string>> plan_restore(DbAccess access, std::string id,
                                                                 DbServerEngine engine,
                                                                 std::string file,
                                                                 std::string database) {
  // Checked before any contact with the server, because the name becomes part of a script run
  // there; a refused name therefore leaves no credentials file behind.
  if (!is_backup_file_name(file)) co_return std::unexpected(std::string("That is not a backup file."));
  auto find = dump_target(access, id, engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  std::string script = restore_script(engine, target->record, file, database, target->credentials);
  // Only the title differs for MongoDB, which names the file alone; the database is still handed
  // to restore_script.
  std::string title = engine == DbServerEngine::mongo
                          ? text::fill("Restore {}", file)
                          : text::fill("Restore {} into {}", file, database);
  co_return DumpTask{std::move(target->server), std::move(target->credentials), std::move(title),
                     std::move(script)};
}

// Removes the credentials file of a task. It returns no result, so a caller cannot tell from it
// whether the removal worked.
runtime::Task<void> discard_dump_task(DbAccess access, DumpTask task) {
  // A task planned without a sign-in has no file, so the server is not contacted.
  if (!task.credentials) co_return;
  auto remove = run_db_root(access, task.server,
                            "rm -f -- " + text::shell_single_quote(task.credentials->file),
                            std::nullopt, seconds(20));
  (void)co_await std::move(remove);
}

// Asks about sudo before running the listing, so a login without it gets an explanation about the
// root-only folder instead of a shell error.
runtime::Task<std::expected<json::Document, std::string>> list_backups(DbAccess access,
                                                                       std::string id,
                                                                       DbServerEngine engine) {
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto probe = login_can_sudo(access, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  // The probe has three outcomes: it failed, which was returned above, the login cannot use sudo,
  // or it can.
  if (!*can_sudo) {
    std::string refusal = std::string(admin_message) + " Backups are stored in a root-only folder.";
    co_return std::unexpected(std::move(refusal));
  }
  auto run = run_db_root(access, *server, backup_listing_script(engine), std::nullopt,
                         seconds(30));
  const ssh::ExecOutput output = co_await std::move(run);
  // Output is parsed only after a clean exit, so a failed listing is reported as an error and not
  // as an empty list.
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  auto files = parse_backup_listing(output.stdout_text);
  sort_backups_newest_first(files);
  json::Document reply = backup_files_to_json(files);
  co_return reply;
}

// Unlike the listing, this does not ask about sudo first; a login without enough rights shows up
// as a failure of the command itself.
runtime::Task<std::expected<void, std::string>> delete_backup(DbAccess access, std::string id,
                                                              DbServerEngine engine,
                                                              std::string file) {
  // The same name check as for a restore, made before the name goes into a delete command run as
  // root.
  if (!is_backup_file_name(file)) co_return std::unexpected(std::string("That is not a backup file."));
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto run = run_db_root(access, *server, delete_backup_command(engine, file), std::nullopt,
                         seconds(30));
  const ssh::ExecOutput output = co_await std::move(run);
  // The message puts the file name before the command's own error text, so it can be understood
  // away from the list.
  if (output.exit_code != 0)
    co_return std::unexpected(
        text::fill("Could not delete {}: {}", file, ssh::exec_output_error_text(output)));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::databases
