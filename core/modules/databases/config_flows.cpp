/*
 * Reads, saves and restores an engine's configuration file on a remote server by running the
 * commands from config_files. Each flow first finds the server and confirms that the path is among
 * the files detected for that engine, and only then touches the file. Saving makes a backup before
 * it writes and returns the backup's path, which the caller hands back to restore_engine_config to
 * undo the change.
 */
#include "core/modules/databases/config_flows.hpp"

#include <algorithm>

#include "core/modules/databases/config_files.hpp"
#include "core/modules/databases/service.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::databases {

namespace {

using std::chrono::seconds;

// Kept alive by the caller: id, path.
runtime::Task<std::expected<void, std::string>> ensure_engine_config_file(DbAccess access,
                                                                          const std::string& id,
                                                                          DbServerEngine engine,
                                                                          const std::string& path) {
  auto find = engine_record_for(access, id, engine);
  auto record = co_await std::move(find);
  if (!record) co_return std::unexpected(record.error());
  const auto& files = record->config_files;
  // The path must equal a detected entry character for character; another spelling of the same
  // file is refused. This keeps the flows, which may run with raised rights, from reaching
  // arbitrary files.
  if (std::find(files.begin(), files.end(), path) == files.end())
    co_return std::unexpected("That file is not one of this engine's config files.");
  co_return std::expected<void, std::string>{};
}

// Kept alive by the caller: server.
runtime::Task<ssh::ExecOutput> run(DbAccess access, const store::Server& server,
                                   std::string command, std::optional<std::string> input,
                                   bool privileged) {
  auto exec = run_db_script(access, server, std::move(command), std::move(input), seconds(30),
                            privileged);
  auto output = co_await std::move(exec);
  co_return output;
}

}  // namespace

runtime::Task<std::expected<std::string, std::string>> read_engine_config(DbAccess access,
                                                                          std::string id,
                                                                          DbServerEngine engine,
                                                                          std::string path) {
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto ensure = ensure_engine_config_file(access, id, engine, path);
  if (auto known = co_await std::move(ensure); !known) co_return std::unexpected(known.error());
  // Reading does not insist on sudo: the answer only decides whether the command runs with raised
  // rights or as the plain login. A failed probe, unlike a "no", ends the read.
  auto probe = login_can_sudo(access, id);
  auto can_sudo = co_await std::move(probe);
  if (!can_sudo) co_return std::unexpected(can_sudo.error());
  auto read = run(access, *server, config_read_command(path), std::nullopt, *can_sudo);
  const ssh::ExecOutput output = co_await std::move(read);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  // The command delivers at most one byte more than the limit, so exactly 2,000,000 bytes pass and
  // 2,000,001 mean that the text was cut and must not reach the editor.
  if (output.stdout_text.size() > config_read_limit)
    co_return std::unexpected(std::string("The file is too large to edit here."));
  co_return output.stdout_text;
}

runtime::Task<std::expected<std::string, std::string>> save_engine_config(DbAccess access,
                                                                          std::string id,
                                                                          DbServerEngine engine,
                                                                          std::string path,
                                                                          std::string text) {
  auto find = root_server(access, id);
  auto server = co_await std::move(find);
  if (!server) co_return std::unexpected(server.error());
  auto ensure = ensure_engine_config_file(access, id, engine, path);
  if (auto known = co_await std::move(ensure); !known) co_return std::unexpected(known.error());
  auto copy = run(access, *server, config_backup_command(path), std::nullopt, true);
  const ssh::ExecOutput backup_run = co_await std::move(copy);
  const std::string backup = read_marker_value(backup_run.stdout_text, "QUARN_BAK");
  // Both conditions matter: the exit code shows that the copy worked, and the path check shows
  // that the marker line was really read. Without a usable path there would be nothing to put back
  // if the write failed.
  if (backup_run.exit_code != 0 || !is_config_backup_path(backup))
    co_return std::unexpected(text::fill("Could not back up the file, so nothing was changed: {}",
                                         ssh::exec_output_error_text(backup_run)));
  // Taken before the call below, which moves the text away; the order in which arguments are
  // evaluated is not fixed, so asking for the size there could yield 0 and make the byte count
  // check fail.
  const std::size_t size = text.size();
  auto write = run(access, *server, config_save_command(path, backup, size), std::move(text),
                   true);
  const ssh::ExecOutput written = co_await std::move(write);
  if (written.exit_code != 0)
    co_return std::unexpected(
        text::fill("Could not write the file: {}. The previous version is in {}.",
                   ssh::exec_output_error_text(written), backup));
  co_return backup;
}

runtime::Task<std::expected<void, std::string>> restore_engine_config(DbAccess access,
                                                                      std::string id,
                                                                      DbServerEngine engine,
                                                                      std::string path,
                                                                      std::string backup) {
  // Ties the backup to this very file before any remote work, so a copy of one configuration file
  // cannot be written over another.
  if (!is_backup_of(backup, path)) co_return std::unexpected(std::string("No backup to restore."));
  auto server = access.server_by_id(id);
  if (!server) co_return std::unexpected(server.error());
  auto ensure = ensure_engine_config_file(access, id, engine, path);
  if (auto known = co_await std::move(ensure); !known) co_return std::unexpected(known.error());
  auto restore = run(access, *server, restore_file_command(backup, path), std::nullopt, true);
  const ssh::ExecOutput output = co_await std::move(restore);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::databases
