/*
 * Reads a crontab over SSH, installs changed text and answers with JSON or an error text.
 * crontab_read_text picks the command and privilege for a target, and serves the plain listing,
 * the comparison before an edit and the read-back after it. edit_crontab takes the lock in
 * access.state, lets apply_edit_on_server compare, back up, write and verify, then frees the lock
 * and lists the crontab afresh. preview_simple_schedule touches no crontab and needs the host
 * facts only for the time zone.
 */
#include "core/modules/cron/crontab_flows.hpp"

#include "core/modules/cron/crontab_view.hpp"
#include "core/modules/cron/describe.hpp"
#include "core/modules/cron/next_runs.hpp"
#include "core/modules/cron/schedule.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

using std::chrono::seconds;

// The prefix must bring its own trailing space, since the two texts are joined with nothing
// between them.
std::string refusal(std::string_view prefix) {
  return std::string(prefix) + std::string(root_refusal);
}

// The cast to unsigned char matters: std::tolower is undefined for most negative values, and a
// byte above 127 is negative where char is signed.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Judges by the error text alone, so callers check for a zero exit first. The phrases sought are
// lower case, hence the lowered copy: "No crontab for" matches as well as "no crontab for".
bool missing_crontab(const ssh::ExecOutput& output) {
  const std::string err = lower(output.stderr_text);
  return err.find("no crontab for") != std::string::npos ||
         err.find("can't open") != std::string::npos ||
         err.find("no such file") != std::string::npos;
}

// Needs both a failed exit and the message, so a command that succeeded with this text as a
// warning is not run again as root.
bool not_setuid(const ssh::ExecOutput& output) {
  return output.exit_code != 0 && output.stderr_text.find("must be suid") != std::string::npos;
}

// The listing of a text read from the server, with the host facts from the cache.
runtime::Task<std::expected<json::Document, std::string>> listing_reply(CronAccess access,
                                                                        store::Server server,
                                                                        Target target,
                                                                        ReadOutcome read) {
  // A failed probe ends the listing even though the crontab text was already read, because the
  // view needs the login name and the zone from the header.
  auto probe = cron_host_header(access, std::move(server), false);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  const auto listing = crontab_view(target, std::move(read.text), read.exists, header->me,
                                    instant_now(), cron_host_time_zone(*header));
  json::Document reply = crontab_listing_to_json(listing);
  co_return reply;
}

// Releases the edit lock on every way out of an edit.
struct EditLockGuard {
  // Does not take the lock itself: it must be built only once the lock is held, and the mutex must
  // outlive it. A copy of the guard would unlock a second time.
  ssh::AsyncMutex& lock;
  ~EditLockGuard() { lock.unlock(); }
};

// Runs with the edit lock held by edit_crontab. Up to the install step each early return leaves
// the crontab as it was; after it, the error texts carry the backup path in `note`.
runtime::Task<std::expected<void, std::string>> apply_edit_on_server(CronAccess access,
                                                                     store::Server server,
                                                                     Target target,
                                                                     std::string expected,
                                                                     Edit edit) {
  // The edit is applied to the text the page loaded, not to the server's. That is sound only
  // because the comparison further down refuses to go on unless the two are identical.
  std::string next = crontab_apply_edit(expected, target.system(), edit);
  auto connect = ssh::session_manager_get_or_connect(access.sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = cron_host_header(access, server, false);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  bool root = false;
  {
    auto privilege = ssh::ssh_probe_privilege(**session);
    root = co_await std::move(privilege) != ssh::SudoMode::unavailable;
  }
  // The login's own crontab may go on without root, since the plain crontab command normally
  // suffices. Root is still remembered for the retry after a setuid failure.
  if (target.kind != Target::mine && !root)
    co_return std::unexpected(refusal("Changing this crontab needs root. "));
  auto reading = crontab_read_text(*session, server.username, target);
  auto current = co_await std::move(reading);
  if (!current)
    co_return std::unexpected("Could not read the current crontab, nothing was changed: " +
                              current.error());
  // A byte-for-byte comparison. Line numbers in the edit refer to `expected`, so on a changed text
  // they could point at another job.
  if (current->text != expected)
    co_return std::unexpected(std::string(
        "This crontab was changed on the server since it was loaded. It has been reloaded and "
        "nothing was written; please make the change again."));
  // Common cron programs refuse or skip a last line with no line feed. Empty text stays empty
  // instead of becoming one blank line.
  if (!next.empty() && !next.ends_with('\n')) next += '\n';
  // Nothing to write means no backup and no install. The `exists` test matters because an absent
  // crontab also reads as empty text: without it, creating an empty one would be taken for no
  // change.
  if (next == current->text && current->exists) co_return std::expected<void, std::string>{};

  std::string note;
  if (current->exists) {
    auto backup_run = ssh::ssh_exec_collect(
        **session, crontab_backup_script(target, header->me, current->text.size()),
        current->text, seconds(30), false);
    auto backup = co_await std::move(backup_run);
    // The backup script prints the path it saved to. An exit code of zero with no path still
    // counts as failure, so nothing is replaced without a known copy.
    std::string path(text::trim_unicode(backup.stdout_text));
    if (backup.exit_code != 0 || path.empty())
      co_return std::unexpected(
          "Could not save a backup of the current crontab, so nothing was changed: " +
          ssh::exec_output_error_text(backup));
    note = " The previous version is saved at " + path + ".";
  }

  ssh::ExecOutput installed;
  if (target.kind == Target::mine) {
    auto install = ssh::ssh_exec_collect(
        **session, crontab_write_command(target, std::nullopt, next.size()), next, seconds(30),
        false);
    installed = co_await std::move(install);
    // The first attempt ran without privilege and failed, so the same text is sent again as root,
    // now naming the login so that root's own crontab is not the one replaced. `next` is passed as
    // a copy both times because the read-back still compares against it.
    if (not_setuid(installed) && root) {
      auto again = ssh::ssh_exec_collect(
          **session, crontab_write_command(target, server.username, next.size()), next,
          seconds(30), true);
      installed = co_await std::move(again);
    }
  } else {
    // A file target has no user to name, so only a user target passes one. Root was already
    // established for both by the check above.
    const auto user = target.kind == Target::user ? std::optional(target.value) : std::nullopt;
    auto install = ssh::ssh_exec_collect(
        **session, crontab_write_command(target, user, next.size()), next, seconds(30), true);
    installed = co_await std::move(install);
  }
  if (installed.exit_code != 0)
    co_return std::unexpected(
        "The server rejected the crontab, the previous one is still in place:\n" +
        ssh::exec_output_error_text(installed));

  // A zero exit is not taken as proof: the text is read again the same way as before the edit and
  // must equal `next` exactly, including the added line feed.
  auto verify = crontab_read_text(*session, server.username, target);
  auto back = co_await std::move(verify);
  if (!back)
    co_return std::unexpected(
        "The crontab was installed but could not be read back to verify: " + back.error() + note);
  if (back->text != next)
    co_return std::unexpected("The crontab on the server does not match what was sent." + note);
  co_return std::expected<void, std::string>{};
}

}  // namespace

// The shared pointer is taken by value so the session stays alive while the coroutine is
// suspended. The last argument of ssh_exec_collect chooses whether the command runs as root.
runtime::Task<std::expected<ReadOutcome, std::string>> crontab_read_text(
    std::shared_ptr<ssh::Session> session, std::string login, Target target) {
  ssh::ExecOutput output;
  const std::string command = crontab_read_command(target);
  if (target.kind == Target::mine) {
    auto run = ssh::ssh_exec_collect(*session, command, std::nullopt, seconds(20), false);
    output = co_await std::move(run);
    // The privilege probe is made only after this particular failure, so the usual read costs one
    // command. With no root available, the first output stands and its error is reported below.
    if (not_setuid(output)) {
      auto probe = ssh::ssh_probe_privilege(*session);
      const auto mode = co_await std::move(probe);
      if (mode != ssh::SudoMode::unavailable) {
        auto again = ssh::ssh_exec_collect(*session, crontab_read_as_root_command(login),
                                           std::nullopt, seconds(20), true);
        output = co_await std::move(again);
      }
    }
  } else {
    auto probe = ssh::ssh_probe_privilege(*session);
    const auto mode = co_await std::move(probe);
    const bool root = mode != ssh::SudoMode::unavailable;
    // Only another user's crontab is refused outright. A file is tried even without root, since
    // system crontabs are often readable by everyone.
    if (target.kind == Target::user && !root)
      co_return std::unexpected(refusal("Reading another user's crontab needs root. "));
    auto run = ssh::ssh_exec_collect(*session, command, std::nullopt, seconds(20), root);
    output = co_await std::move(run);
  }
  if (output.exit_code == 0) co_return ReadOutcome{output.stdout_text, true};
  // An absent crontab is a valid answer with empty text and `exists` false, which lets a first job
  // be added to it. Other failures must not look empty, or an edit could overwrite a crontab that
  // merely could not be read.
  if (missing_crontab(output)) co_return ReadOutcome{"", false};
  co_return std::unexpected(ssh::exec_output_error_text(output));
}

runtime::Task<std::expected<json::Document, std::string>> read_crontab_listing(
    CronAccess access, store::Server server, Target target) {
  auto connect = ssh::session_manager_get_or_connect(access.sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto reading = crontab_read_text(*session, server.username, target);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(read.error());
  // The server is moved away only here, after its user name was needed for the read.
  auto build = listing_reply(access, std::move(server), std::move(target), std::move(*read));
  auto reply = co_await std::move(build);
  co_return reply;
}

runtime::Task<std::expected<json::Document, std::string>> edit_crontab(CronAccess access,
                                                                       store::Server server,
                                                                       Target target,
                                                                       std::string expected,
                                                                       Edit edit) {
  // A file cron would ignore is refused before anything reaches the server.
  if (target.kind == Target::file)
    if (auto checked = check_system_crontab_path(target.value); !checked)
      co_return std::unexpected(checked.error());
  {
    // The lock spans comparison, backup, write and read-back. Without it two edits could both pass
    // the comparison, and the later write would drop the earlier one.
    auto lock = access.state.edit_lock.lock();
    co_await std::move(lock);
    // Built after the wait has finished, so it never unlocks a mutex this coroutine does not hold.
    // It also covers the early return for a failed edit.
    EditLockGuard guard{access.state.edit_lock};
    auto apply = apply_edit_on_server(access, server, target, std::move(expected),
                                      std::move(edit));
    auto applied = co_await std::move(apply);
    if (!applied) co_return std::unexpected(applied.error());
  }
  // Runs outside the lock's block, so another edit may start while the listing is read. The target
  // was copied for the edit above because it is still needed here.
  auto reading = read_crontab_listing(access, std::move(server), std::move(target));
  auto reply = co_await std::move(reading);
  co_return reply;
}

// An unusable schedule is a normal reply with "error" filled in; only a failed host probe gives
// the unexpected result. Each key is set beforehand so the early replies have the same shape as
// the full one.
runtime::Task<std::expected<json::Document, std::string>> preview_simple_schedule(
    CronAccess access, store::Server server, SimpleSchedule schedule) {
  auto probe = cron_host_header(access, std::move(server), false);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  const std::string expression = simple_schedule_to_expression(schedule);
  json::Document reply = json::Document::object();
  reply["expression"] = expression;
  reply["summary"] = nullptr;
  reply["error"] = nullptr;
  reply["isReboot"] = false;
  reply["next"] = json::Document::array();
  reply["zoneLabel"] = header->zone_label;
  // Caught before parsing so that the user reads what to choose rather than a parser message.
  if (schedule.kind == SimpleSchedule::weekly && schedule.days.empty()) {
    reply["error"] = "Choose at least one day of the week.";
    co_return reply;
  }
  auto parsed = parse_schedule(expression);
  if (!parsed) {
    reply["error"] = parsed.error();
    co_return reply;
  }
  reply["summary"] = describe_schedule(*parsed);
  reply["isReboot"] = parsed->reboot;
  reply["next"] = next_runs_to_json(
      next_run_times(expression, 3, instant_now(), cron_host_time_zone(*header)));
  co_return reply;
}

}  // namespace quarn::cron
