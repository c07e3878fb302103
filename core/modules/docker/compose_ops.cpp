/*
 * Runs the Compose commands on a server as coroutines that await one remote step at a time and
 * hand failures back as text. Commands go either through the engine helpers or straight through
 * the session manager, where the caller chooses sudo for each run. Saving is the longest path: it
 * reuses the check, and each later step starts only when the one before it succeeded. The last
 * step of a save, like every project action, is handed to a task starter.
 */
#include "core/modules/docker/compose_ops.hpp"

#include "core/ssh/script_text.hpp"

namespace quarn::docker {

using namespace std::chrono_literals;

runtime::Task<std::expected<std::vector<ComposeProject>, std::string>> list_compose_projects(
    DockerHost& host, std::string compose_version) {
  auto running = engine_exec(host, std::string(compose_list_command), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  // A readable listing wins even when compose_version is empty. A failed command and output that
  // is no JSON array both fall through to the error choice below.
  if (out->exit_code == 0)
    if (auto projects = read_compose_listing(out->stdout_text)) co_return std::move(*projects);
  if (compose_version.empty()) co_return std::unexpected(std::string(compose_plugin_missing));
  co_return std::unexpected(ssh::exec_output_error_text(*out));
}

runtime::Task<std::expected<std::string, std::string>> read_compose_file(DockerHost& host,
                                                                         std::string path) {
  // The "--" keeps a path that begins with a dash from being read as an option.
  const std::string command = "cat -- " + ssh::shell_single_quote(path);
  auto reading =
      ssh::session_manager_run(host.sessions, host.server, command, std::nullopt, 30s, false);
  const ssh::ExecOutput first = co_await std::move(reading);
  if (first.exit_code == 0) co_return first.stdout_text;
  // The context is asked for only after the plain read failed, so a file the login can read costs
  // one command. If sudo is not allowed, the error of that first read is the answer.
  auto asking = engine_context(host);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  if (!context->sudo_allowed) co_return std::unexpected(ssh::exec_output_error_text(first));
  auto again =
      ssh::session_manager_run(host.sessions, host.server, command, std::nullopt, 30s, true);
  const ssh::ExecOutput second = co_await std::move(again);
  if (second.exit_code == 0) co_return second.stdout_text;
  co_return std::unexpected(ssh::exec_output_error_text(second));
}

runtime::Task<std::expected<void, std::string>> check_compose_text(DockerHost& host,
                                                                   std::string path,
                                                                   std::string text) {
  auto asking = engine_context(host);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  // The length is taken here because the text is moved into the run below.
  const std::string script = compose_check_script(path, text.size());
  auto checking = ssh::session_manager_run(host.sessions, host.server,
                                           "sh -c " + ssh::shell_single_quote(script),
                                           std::move(text), 40s, context->use_sudo);
  const ssh::ExecOutput out = co_await std::move(checking);
  if (out.exit_code == 0) co_return std::expected<void, std::string>{};
  // The path is the real file's, so the message names that file instead of the temporary copy.
  co_return std::unexpected(compose_error_text(ssh::exec_output_error_text(out), path));
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> save_compose_file(
    std::expected<DockerHost, std::string>& found, tasks::StartTask start, std::string path,
    std::string project, std::string text) {
  // Both input checks come before the look at found, so a bad path or name is reported even when
  // there is no host, and nothing has been sent yet.
  if (path.empty() || path.front() != '/')
    co_return std::unexpected(std::string("The compose file path must be absolute."));
  // The name becomes part of a path written as root, so it is checked here and not only on the
  // page.
  if (!is_compose_project_name(project))
    co_return std::unexpected(std::string(compose_project_name_message));
  if (!found) co_return std::unexpected(found.error());
  DockerHost& host = *found;
  // The text is copied into the check, not moved, because the write below still needs it. Up to
  // the end of this check the real file is untouched.
  auto checking = check_compose_text(host, path, text);
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(checked.error());
  auto asking = engine_context(host);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  // Backup and write run under sudo_allowed, the flag read_compose_file tests before its second
  // read, while the check runs under use_sudo. A backup that fails ends the save before the file
  // is written.
  const std::string backup_script = compose_backup_script(path, project, clock_seconds());
  auto backing_up = ssh::session_manager_run(host.sessions, host.server,
                                             "sh -c " + ssh::shell_single_quote(backup_script),
                                             std::nullopt, 30s, context->sudo_allowed);
  const ssh::ExecOutput backup = co_await std::move(backing_up);
  if (backup.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(backup));
  // Kept in a variable because the order in which call arguments are evaluated is not fixed: the
  // text could be moved away before its size was read.
  const std::size_t bytes = text.size();
  auto writing = ssh::session_manager_run(
      host.sessions, host.server,
      "sh -c " + ssh::shell_single_quote(compose_write_script(path, bytes)), std::move(text), 60s,
      context->sudo_allowed);
  const ssh::ExecOutput written = co_await std::move(writing);
  if (written.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(written));
  // The file is already replaced here. If the task cannot be started, the new text stays in place
  // and the earlier file, if there was one, is in the backup folder.
  auto starting = start_engine_task(host, std::move(start), "Compose up: " + project,
                                    compose_up_script(path, project), false);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> start_compose_action(
    DockerHost& host, tasks::StartTask start, ComposeProjectInput project, ComposeVerb verb) {
  // For project shop with one file and the verb restart, the title is "Compose restart: shop" and
  // the command is docker compose -p 'shop' -f '/srv/shop/compose.yaml' restart.
  auto starting =
      start_engine_task(host, std::move(start), compose_action_title(verb, project.name),
                        compose_action_command(project, verb), false);
  co_return co_await std::move(starting);
}

}  // namespace quarn::docker
