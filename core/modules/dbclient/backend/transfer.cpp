/*
 * Runs the database engine's own command line client on the server, with a whole SQL file
 * redirected into it or out of it. Both directions share one path: refuse an unusable target, make
 * a work folder on the server, let the client read or write a file there, and remove the folder
 * before returning. An import uploads before the client runs, while a dump downloads after it and
 * then moves the copy over the local target. The invocation builders only compose command text,
 * and import_reply turns the client's output into lines for display. Nothing is kept between
 * calls: the work folder's path is what links the steps.
 */
#include "core/modules/dbclient/backend/transfer.hpp"

#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/ssh/exec.hpp"
#include "core/store/atomic_file.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/id_text.hpp"
#include "core/text/lines.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

using text::fill;
using namespace std::chrono_literals;

namespace {

// The notice in import_reply spells this number out, so both have to change together.
constexpr std::size_t shown_lines = 3000;
constexpr auto client_limit = 3600s;


// When the script ran through sudo, the dump goes to the login user, who downloads it; the
// script's status stays the dump tool's.
std::string ownership_part(std::string_view dump_file) {
  // The status has to be saved first, because the test that follows overwrites $?. A dump that
  // exits with 2 still ends the script with 2, even when chown succeeds after it.
  return fill("rc=$?; [ -n \"$SUDO_UID\" ] && chown \"$SUDO_UID\" {}; exit $rc", ssh::shell_single_quote(dump_file));
}

}  // namespace

Task<std::expected<std::string, std::string>> make_remote_work_dir(std::shared_ptr<ssh::Session> session) {
  auto making = ssh::ssh_exec_collect(*session, "umask 077; mktemp -d /tmp/quarn-db.XXXXXX", std::nullopt, 20s, false);
  const auto output = co_await std::move(making);
  const std::string path(text::trim_unicode(output.stdout_text));
  // The output is trimmed first because mktemp ends it with a line feed. The prefix is checked as
  // well as the status, since this path is later handed to rm -rf.
  if (output.exit_code == 0 && path.starts_with(work_dir_prefix)) co_return path;
  co_return std::unexpected(ssh::exec_output_error_text(output));
}

Task<void> remove_remote_work_dir(std::shared_ptr<ssh::Session> session, std::string path) {
  // An empty path, or one outside the prefix, returns here without a command being sent.
  if (!path.starts_with(work_dir_prefix)) co_return;
  const std::string command = fill("rm -rf {}", ssh::shell_single_quote(path));
  auto removing = ssh::ssh_exec_collect(*session, command, std::nullopt, 30s, false);
  const auto removed = co_await std::move(removing);
  if (removed.exit_code == 0) co_return;
  // The second attempt's outcome is dropped, so a folder that could not be removed does not change
  // what the caller reports.
  auto again = ssh::ssh_exec_collect(*session, command, std::nullopt, 30s, true);
  (void)co_await std::move(again);
}

CliInvocation import_invocation(const DbTarget& target, const std::string& database, std::string_view remote_file) {
  const auto& c = target.connection;
  // With 2>&1 the client's error messages arrive in standard output, so the reply shows them among
  // the results.
  const std::string redirection = fill(" < {} 2>&1", ssh::shell_single_quote(remote_file));
  switch (c.engine) {
    case DbEngine::mysql:
      // An empty name is passed on as no name at all, not as an empty argument.
      return mysql_invocation(target, database.empty() ? std::nullopt : std::optional<std::string>(database), "--batch",
                              redirection, false);
    case DbEngine::postgres:
      // Without ON_ERROR_STOP psql carries on after a failing statement and exits with 0, and
      // import_reply would call the import ok. With -X the user's psqlrc cannot change how the
      // file runs.
      return psql_invocation(
          target, "psql",
          fill("-X -v ON_ERROR_STOP=1 -d {}", ssh::shell_single_quote(pg_conninfo_dbname(pg_database_or_default(c.database, database)))),
          redirection, "");
    // The database argument plays no part here. With -bail the client stops at the first error
    // instead of running the rest of the file.
    default: return sqlite_invocation(target, "-batch -bail", redirection, "");
  }
}

CliInvocation dump_invocation(const DbTarget& target, const std::string& database, std::string_view dump_file) {
  const auto& c = target.connection;
  const std::string owner = ownership_part(dump_file);
  CliInvocation run;
  switch (c.engine) {
    // The ownership step is joined to the redirection text here, while the other engines take it
    // as a separate argument. The bare "--" ends the options, so a database name that starts with
    // a dash is not read as one.
    case DbEngine::mysql:
      // The database is named even when empty: the dump tool then fails on the name.
      run = mysql_dump_invocation(target, "--single-transaction --routines --triggers",
                                  fill(" -- {} > {}; {}", ssh::shell_single_quote(database),
                                       ssh::shell_single_quote(dump_file), owner));
      break;
    case DbEngine::postgres:
      run = psql_invocation(target, "pg_dump", fill("-d {}", ssh::shell_single_quote(pg_conninfo_dbname(database))),
                            fill(" > {}", ssh::shell_single_quote(dump_file)), owner);
      break;
    default: run = sqlite_invocation(target, "-batch", fill(" .dump > {}", ssh::shell_single_quote(dump_file)), owner); break;
  }
  // The umask must be in force before the redirection creates the dump file, which then gets mode
  // 600.
  run.command = fill("umask 077; {}", run.command);
  return run;
}

ImportReply import_reply(const ssh::ExecOutput& output, bool as_root) {
  std::string text = output.stdout_text;
  if (!output.stderr_text.empty()) text += fill("\n{}", output.stderr_text);
  if (output.exit_code == 0) text = explain_sudo_failure(text, as_root);
  std::vector<std::string> lines;
  for (auto line : text::split_lines(text)) lines.emplace_back(line);
  // A carriage return is taken off as part of a line end only: one that the client printed last,
  // with no line feed after it, stays.
  if (text.ends_with('\r')) lines.back() += '\r';
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ImportReply reply;
  reply.ok = output.exit_code == 0;
  if (lines.size() > shown_lines) {
    reply.lines.push_back("(showing the last 3000 lines)");
    reply.lines.insert(reply.lines.end(), std::make_move_iterator(lines.end() - shown_lines),
                       std::make_move_iterator(lines.end()));
  } else if (lines.empty()) {
    // Output of nothing but line ends also lands here, since trailing empty lines were dropped
    // above.
    reply.lines.push_back(output.exit_code != 0 ? fill("Exit code {}", output.exit_code)
                                                : std::string("The file ran without printing anything."));
  } else {
    reply.lines = std::move(lines);
  }
  return reply;
}

Task<std::expected<ImportReply, std::string>> import_sql_file(DbTarget target, std::string database,
                                                              std::filesystem::path local_file) {
  if (auto refused = invocation_refusal(target)) co_return std::unexpected(*refused);
  auto making = make_remote_work_dir(target.session);
  auto work = co_await std::move(making);
  if (!work) co_return std::unexpected(work.error());
  // The upload is given the folder and answers with the remote path of the file, which the client
  // then reads.
  auto uploading =
      files::sftp_upload_file(*target.session, local_file, *work, std::make_shared<files::TransferHandle>());
  auto uploaded = co_await std::move(uploading);
  // No guard object cleans up, so each return after the work folder exists has to remove it first.
  if (!uploaded) {
    auto removing = remove_remote_work_dir(target.session, *work);
    co_await std::move(removing);
    co_return std::unexpected(fill("Upload failed: {}", uploaded.error()));
  }
  auto invocation = import_invocation(target, database, *uploaded);
  // Copied out before the invocation is moved into the runner, because the reply needs it
  // afterwards.
  const bool as_root = invocation.as_root;
  auto running = run_client_invocation(target, std::move(invocation), client_limit, "");
  const auto output = co_await std::move(running);
  auto removing = remove_remote_work_dir(target.session, *work);
  co_await std::move(removing);
  co_return import_reply(output, as_root);
}

Task<std::expected<std::uintmax_t, std::string>> dump_database(DbTarget target, std::string database,
                                                               std::filesystem::path local_file) {
  if (auto refused = invocation_refusal(target)) co_return std::unexpected(*refused);
  // A dump to /dev/null (or a FIFO) is refused before the server dumps anything.
  if (auto refused = store::check_user_file_target(local_file); !refused) co_return std::unexpected(refused.error());
  auto making = make_remote_work_dir(target.session);
  auto work = co_await std::move(making);
  if (!work) co_return std::unexpected(work.error());
  const std::string dump_file = fill("{}/dump.sql", *work);
  auto running = run_client_invocation(target, dump_invocation(target, database, dump_file), client_limit, "");
  const auto output = co_await std::move(running);
  // A failed run may leave a partial dump. It goes away with the work folder, and nothing is
  // downloaded or replaced locally.
  if (output.exit_code != 0) {
    auto removing = remove_remote_work_dir(target.session, *work);
    co_await std::move(removing);
    co_return std::unexpected(ssh::exec_output_error_text(output));
  }
  // Beside the target, so that the rename replaces it in one step on the same file system. Only
  // this folder is made: a target folder that does not exist is the user's mistake, not ours to
  // create.
  const std::filesystem::path folder =
      local_file.parent_path() / fill("quarn-dump-{}", text::new_id_text());
  // From here on failures are collected instead of returned, so that every outcome reaches the
  // removal of the remote folder at the end.
  std::expected<std::uintmax_t, std::string> saved;
  std::error_code failed;
  std::filesystem::create_directory(folder, failed);
  if (failed) {
    saved = std::unexpected(failed.message());
  } else {
    auto downloading =
        files::sftp_download_file(*target.session, dump_file, folder, std::make_shared<files::TransferHandle>());
    auto copy = co_await std::move(downloading);
    if (!copy) {
      saved = std::unexpected(copy.error());
    } else {
      // Through the checked move: as root, a rename over /dev/null would replace the machine's own.
      if (auto moved = store::move_user_file_into_place(*copy, local_file); !moved) {
        saved = std::unexpected(moved.error());
      } else {
        // The file is already in place by now, so a size that cannot be read is reported as 0, not
        // as a failed dump.
        const auto size = std::filesystem::file_size(local_file, failed);
        saved = failed ? 0 : size;
      }
    }
    // A separate error code keeps a failed cleanup from altering the result.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  auto removing = remove_remote_work_dir(target.session, *work);
  co_await std::move(removing);
  co_return saved;
}

}  // namespace quarn::dbclient
