/*
 * Runs the backup operations on a server as coroutines that hand failures back as text. Success is
 * judged by a word in the remote script's output: SAVED, DELETED or OK, and for the listing its
 * closing END line. Saving and deleting go through cron::run_crontab_script with the caller's
 * lock, while listing and downloading obtain a session themselves. Before a download,
 * archive_file_name turns an archive's path into the name it is saved under.
 */
#include "core/modules/backups/flows.hpp"

#include <system_error>

#include "core/modules/backups/listing.hpp"
#include "core/modules/backups/scripts.hpp"
#include "core/modules/cron/host_access.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/store/atomic_file.hpp"

namespace quarn::backups {

namespace {

using std::chrono::seconds;

// Finds the word anywhere in stdout, so other output around it does no harm; stderr is not
// searched.
bool says(const ssh::ExecOutput& output, std::string_view word) {
  return output.stdout_text.find(word) != std::string::npos;
}

}  // namespace

// The listing is also run when sudo is unavailable, and can_sudo in the result tells the reader
// with which rights it was made.
runtime::Task<std::expected<json::Document, std::string>> load_backups(
    ssh::SessionManager& sessions, store::Server server) {
  auto connect = ssh::session_manager_get_or_connect(sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = ssh::ssh_probe_privilege(**session);
  const bool can_sudo = co_await std::move(probe) != ssh::SudoMode::unavailable;
  auto run = ssh::ssh_exec_collect(**session, std::string(backup_listing_script()), std::nullopt,
                                   seconds(30), can_sudo);
  auto output = co_await std::move(run);
  auto listing = parse_backup_listing(output.stdout_text);
  // The script's output does not carry this flag and the parser leaves it false, so it has to be
  // set before the conversion to JSON.
  listing.can_sudo = can_sudo;
  // Without its END line the output was cut short. Reporting an error keeps a partial listing from
  // looking as if plans or archives were gone.
  if (!listing.complete) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return backup_listing_to_json(listing);
}

runtime::Task<std::expected<void, std::string>> save_plan(ssh::SessionManager& sessions,
                                                          ssh::AsyncMutex& crontab_lock,
                                                          store::Server server, Plan plan) {
  auto run = cron::run_crontab_script(sessions, crontab_lock, std::move(server),
                                      build_install_script(plan), seconds(30));
  auto output = co_await std::move(run);
  if (!says(output, "SAVED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> delete_plan(ssh::SessionManager& sessions,
                                                            ssh::AsyncMutex& crontab_lock,
                                                            store::Server server,
                                                            std::string plan_id,
                                                            bool remove_archives) {
  auto run = cron::run_crontab_script(sessions, crontab_lock, std::move(server),
                                      build_removal_script(plan_id, remove_archives), seconds(30));
  auto output = co_await std::move(run);
  if (!says(output, "DELETED")) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::expected<void, std::string>{};
}

// The prefix ends with a slash, so plan "ab" does not match the folder of plan "abc". For plan
// "ab", "/var/backups/quarn/plans/ab/x.gz" gives "x.gz", while ".../ab/sub/x.gz" is refused for
// the slash left in the rest.
std::expected<std::string, std::string> archive_file_name(std::string_view plan_id,
                                                          std::string_view path) {
  const std::string prefix = plan_folder(plan_id) + "/";
  const std::string rest =
      path.starts_with(prefix) ? std::string(path.substr(prefix.size())) : std::string();
  if (!is_valid_item_id(plan_id) || !path.starts_with(prefix) || rest.empty() ||
      rest.find('/') != std::string::npos || rest == "." || rest == "..")
    return std::unexpected(std::string("That is not an archive of this plan."));
  // A name can be valid on the server and still not be one the desktop can store, so this case has
  // its own message.
  if (!files::is_safe_local_name(rest))
    return std::unexpected("\u201C" + rest + "\u201D isn't a file name that can be saved.");
  return rest;
}

// `name` is joined into both the local target and the temporary path as it is, so it must be a
// plain file name, such as archive_file_name returns. The steps are: check the target, copy on the
// server, transfer, clean up, then move into place.
runtime::Task<std::expected<std::string, std::string>> download_archive(
    ssh::SessionManager& sessions, store::Server server, std::string path, std::string name,
    std::filesystem::path downloads) {
  const std::filesystem::path target = downloads / name;
  // Refused before anything is copied on the server: a download over a device, FIFO or socket
  // (a link to /dev/null in the downloads folder) would, as root, replace the machine's node.
  if (auto refused = store::check_user_file_target(target); !refused)
    co_return std::unexpected(refused.error());
  auto connect = ssh::session_manager_get_or_connect(sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));

  // The fresh id keeps two downloads of the same archive from sharing one temporary copy.
  const std::string temporary = "/tmp/quarn-dl-" + new_plan_id() + "-" + name;
  auto copy = ssh::ssh_exec_collect(
      **session, build_download_copy_script(path, temporary, server.username), std::nullopt,
      seconds(600), true);
  auto copied = co_await std::move(copy);
  // The copy is removed whatever happened to it: a copy cut short by a full /tmp, or by the time
  // limit (which ends the cp on the server first), would stay there for good.
  std::expected<std::filesystem::path, std::string> downloaded = std::unexpected(std::string());
  if (says(copied, "OK")) {
    // The transfer reports where it put the file; the move further down gives that file its final
    // name.
    auto transfer = files::sftp_download_file(**session, temporary, downloads,
                                              std::make_shared<files::TransferHandle>());
    downloaded = co_await std::move(transfer);
  } else {
    downloaded = std::unexpected(ssh::exec_output_error_text(copied));
  }
  // This has to stay ahead of the error return below, or a failed transfer would leave the copy on
  // the server. Its result is not looked at, so a failed cleanup does not spoil a finished
  // download.
  auto clean = ssh::ssh_exec_collect(**session, build_download_cleanup_script(temporary),
                                     std::nullopt, seconds(20), true);
  co_await std::move(clean);
  if (!downloaded) co_return std::unexpected(downloaded.error());

  // The rename replaces an older download of the same name in one step; a failed one (or a
  // refused target) leaves the target as it was and removes the fresh copy.
  if (auto moved = store::move_user_file_into_place(*downloaded, target); !moved) {
    // The error_code overload does not throw on a file system error, so the caller gets the reason
    // the move failed.
    std::error_code ignored;
    std::filesystem::remove(*downloaded, ignored);
    co_return std::unexpected(moved.error());
  }
  co_return target.string();
}

}  // namespace quarn::backups
