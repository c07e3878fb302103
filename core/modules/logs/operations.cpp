/*
 * Runs the log commands on a server and turns the outcome into a result or an error text. Reading,
 * following and surveying first ask whether the login can use sudo, and run without it if not,
 * while the logrotate rule operations require it and stop early. Each step is awaited before the
 * next begins, and the first failure ends the operation. The session manager is held by reference
 * across those waits, so it must outlive every task started here.
 */
#include "core/modules/logs/operations.hpp"

#include <chrono>

#include "core/modules/logs/rules.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"

namespace quarn::logs {

using namespace std::chrono_literals;

namespace {

// Kept alive by the caller: sessions.
runtime::Task<ssh::ExecOutput> run_on(ssh::SessionManager& sessions, store::Server server,
                                      std::string script, std::chrono::seconds limit,
                                      bool privileged,
                                      std::optional<std::string> input = std::nullopt) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::move(input), limit, privileged);
  co_return co_await std::move(run);
}

}  // namespace

runtime::Task<std::expected<LogSources, std::string>> read_log_sources(
    ssh::SessionManager& sessions, store::Server server) {
  // Passed without a move, because the run below still needs the server.
  auto probing = ssh::session_manager_can_sudo(sessions, server);
  auto can_root = co_await std::move(probing);
  // An error here means the probe itself failed. A plain "no" is a value, and the script then runs
  // without privileges.
  if (!can_root) co_return std::unexpected(can_root.error());
  auto running =
      run_on(sessions, std::move(server), std::string(log_sources_script()), 20s, *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  // The script itself always ends well: a failure without output is sudo refusing the run (a
  // wrong saved password), which empty lists would pass off as a server without logs.
  if (out.exit_code != 0 && out.stdout_text.empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return parse_log_sources(out.stdout_text);
}

runtime::Task<std::expected<std::vector<LogEntry>, std::string>> read_log(
    ssh::SessionManager& sessions, store::Server server, Source source, Severity severity,
    Since since) {
  auto probing = ssh::session_manager_can_sudo(sessions, server);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto running = run_on(sessions, std::move(server),
                        build_log_command(source, severity, since, false), 30s, *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  // A command can fail after printing useful lines, so output is kept despite a bad exit code. A
  // log with no matching lines that exits with 0 gives an empty list, not an error.
  if (out.exit_code != 0 && out.stdout_text.empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  std::vector<LogEntry> entries;
  // The lines come from out.stdout_text, which stays alive throughout the loop, and each entry
  // holds its own copy of the message.
  for (auto line : text::split_lines(out.stdout_text))
    if (auto entry = parse_log_line(line, source.journal, severity))
      entries.push_back(std::move(*entry));
  co_return entries;
}

runtime::Task<std::expected<std::string, std::string>> follow_log(
    ssh::SessionManager& sessions, store::Server server, tasks::StartItemStream<LogEntry> start,
    Source source, Severity severity) {
  auto probing = ssh::session_manager_can_sudo(sessions, std::move(server));
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  // Copied out so that the parser captures plain values and does not depend on this coroutine's
  // frame, which may be gone while lines still arrive.
  const bool journal = source.journal;
  std::function<std::optional<LogEntry>(std::string_view)> parse =
      [journal, severity](std::string_view line) {
        return parse_log_line(line, journal, severity);
      };
  tasks::ItemWriter<LogEntry> writer = [](std::span<const LogEntry> entries) {
    return log_entries_json(entries);
  };
  // The Since value only fills the parameter, since build_log_command ignores it for a follow. The
  // string returned is whatever `start` answers.
  auto starting = start(build_log_command(source, severity, Since::boot, true), *can_root,
                        std::move(parse), std::move(writer));
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<RotationOverview, std::string>> survey_rotation(
    ssh::SessionManager& sessions, store::Server server) {
  auto probing = ssh::session_manager_can_sudo(sessions, server);
  auto can_root = co_await std::move(probing);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto running =
      run_on(sessions, std::move(server), std::string(rotation_survey_script()), 60s, *can_root);
  ssh::ExecOutput out = co_await std::move(running);
  // Success is judged by whether the output parses, not by the exit code, so a survey that ends
  // badly but printed a readable result still counts.
  auto overview = parse_rotation_survey(out.stdout_text);
  if (!overview) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::move(*overview);
}

runtime::Task<std::expected<std::string, std::string>> start_log_task(
    tasks::StartTask start, std::string action, std::optional<std::string> size) {
  auto job = log_task(action, size);
  // An action or size that log_task refuses ends here, before any task is started.
  if (!job) co_return std::unexpected(job.error());
  auto starting = start(std::move(job->title), "Logs", std::move(job->command), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> read_logrotate_rule(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string path) {
  // The path is checked before the lookup result and before any contact with the server, so a
  // refused path never gets as far as a remote command.
  if (!logrotate_rule_path_allowed(path))
    co_return std::unexpected(std::string("Not a logrotate rule file."));
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  // Asked first, so that a login without root hears what it lacks rather than sudo's bare words.
  auto asking = ssh::sudo_refusal(sessions, server, "Reading logrotate rules");
  if (auto refused = co_await std::move(asking)) co_return std::unexpected(*refused);
  auto running = run_on(sessions, std::move(server), logrotate_read_command(path), 20s, true);
  ssh::ExecOutput out = co_await std::move(running);
  // Stricter than read_log: any bad exit code is an error even with output, so that part of a rule
  // is not taken for the whole file.
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::move(out.stdout_text);
}

// The order matters: path, server, sudo and the logrotate check all come before the save, and a
// failure in any of them returns before the save script is built.
runtime::Task<std::expected<void, std::string>> save_logrotate_rule(ssh::SessionManager& sessions,
                                                                    store::ServerLookup found,
                                                                    std::string path,
                                                                    std::string text,
                                                                    bool has_logrotate) {
  if (!logrotate_rule_path_allowed(path))
    co_return std::unexpected(std::string("Rules go in /etc/logrotate.d."));
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto asking = ssh::sudo_refusal(sessions, server, "Saving logrotate rules");
  if (auto refused = co_await std::move(asking)) co_return std::unexpected(*refused);
  // Without logrotate on the server there is nothing to check the text with, so it is saved
  // unchecked. The server and text are passed as copies here because the save needs both again.
  if (has_logrotate) {
    auto checking = run_on(sessions, server, std::string(rule_check_script()), 30s, true, text);
    ssh::ExecOutput check = co_await std::move(checking);
    if (check.exit_code != 0) {
      // Both streams are joined, standard output first, so the message holds the complaint
      // whichever stream it was printed on.
      const std::string said = check.stdout_text + check.stderr_text;
      co_return std::unexpected("logrotate rejected the file:\n" +
                                std::string(text::trim_blanks(said)));
    }
  }
  // Whole seconds since the epoch, so two saves within the same second get the same stamp.
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The size must be taken before the text is moved into the run below. It counts bytes, not
  // characters: a single "é" in UTF-8 counts as 2.
  std::string script = rule_save_script(path, stamp, text.size());
  auto saving = run_on(sessions, std::move(server), std::move(script), 30s, true, std::move(text));
  ssh::ExecOutput saved = co_await std::move(saving);
  if (saved.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(saved));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::logs
