/*
 * Carries out the container operations by sending engine commands and turning their output into a
 * value or an error text. Where the exit code is itself an answer, engine_exec is used and the
 * code judged here; where only success counts, engine_exec_ok is used. Short commands are awaited
 * in place under a time limit. A run that must first pull its image, and the following of logs,
 * are handed to a starter passed in by the caller, and its answer is returned.
 */
#include "core/modules/docker/container_ops.hpp"

#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

using namespace std::chrono_literals;

runtime::Task<std::expected<std::vector<ContainerSummary>, std::string>> list_containers(
    DockerHost& host) {
  auto listing = engine_exec_ok(host, std::string(container_list_command), 30s, false);
  auto out = co_await std::move(listing);
  if (!out) co_return std::unexpected(out.error());
  co_return read_container_list(*out, clock_seconds());
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::optional<std::string>, std::string>> run_container(
    std::expected<DockerHost, std::string>& found, tasks::StartTask start, RunSpec spec) {
  // Planning needs no server, so a bad spec is reported first, even when there is no host.
  auto plan = plan_run(spec);
  if (!plan) co_return std::unexpected(plan.error());
  if (!found) co_return std::unexpected(found.error());
  DockerHost& host = *found;
  auto checking = engine_exec(host, image_present_command(plan->image), 30s, false);
  auto present = co_await std::move(checking);
  if (!present) co_return std::unexpected(present.error());
  // A non-zero exit code is not an error here: it is taken to mean that the image is missing and
  // leads to the pull below. Only a command that could not be run at all has ended the function
  // before this.
  if (present->exit_code == 0) {
    auto starting = engine_exec_ok(host, plan->command_line, 120s, false);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(started.error());
    // An empty optional tells the caller that the container was started directly and there is no
    // task to watch; otherwise the optional holds the starter's answer.
    co_return std::nullopt;
  }
  // Pull and run go into one script within one task, so nothing here waits for the download, which
  // can outlast a fixed time limit.
  auto starting =
      start_engine_task(host, std::move(start), plan->title, pull_and_run_script(*plan), false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return std::move(*task);
}

runtime::Task<std::expected<std::string, std::string>> read_container_logs(DockerHost& host,
                                                                           std::string container,
                                                                           std::uint32_t tail,
                                                                           bool timestamps) {
  auto reading =
      engine_exec(host, logs_command_line(container, tail, false, timestamps), 60s, false);
  auto out = co_await std::move(reading);
  if (!out) co_return std::unexpected(out.error());
  // Lines that were read are returned even when the command failed; the error is used only when
  // there is no standard output. A container that has logged nothing exits with 0 and gives an
  // empty text.
  if (out->exit_code == 0 || !out->stdout_text.empty()) co_return std::move(out->stdout_text);
  co_return std::unexpected(ssh::exec_output_error_text(*out));
}

runtime::Task<std::expected<std::string, std::string>> follow_container_logs(
    DockerHost& host, tasks::StartStream start, std::string container, bool timestamps) {
  // The stream starter is given a bare script and a sudo flag, so the sudo decision and the
  // wrapping are done here rather than by engine_exec.
  auto deciding = sudo_decision(host, false);
  auto sudo = co_await std::move(deciding);
  if (!sudo) co_return std::unexpected(sudo.error());
  auto starting =
      start(wrap_engine_script(logs_command_line(container, 0, true, timestamps)), *sudo);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> container_shell_line(DockerHost& host,
                                                                            std::string container,
                                                                            bool podman) {
  auto asking = engine_context(host);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  // Nothing is run in the container: the caller gets a line to run, so the sudo choice is built
  // into the text instead of being passed beside it.
  co_return shell_command_line(context->use_sudo, podman, container);
}

runtime::Task<std::expected<std::string, std::string>> container_action(DockerHost& host,
                                                                        std::string container,
                                                                        ContainerAction action) {
  auto running = engine_exec_ok(host, action_command(action, container), 90s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  // The engine's output is dropped; the reply depends on the action alone.
  co_return std::string(action_reply(action));
}

// Kept alive by the caller: found.
runtime::Task<std::expected<void, std::string>> rename_container(
    std::expected<DockerHost, std::string>& found, std::string container, std::string name) {
  // Trimming comes before the check, and the trimmed name is the one sent: " web " is accepted as
  // "web", while "web 1" is refused for its inner space.
  const std::string trimmed(text::trim_unicode(name));
  if (!is_valid_object_name(trimmed))
    co_return std::unexpected(std::string(
        "Names may only contain letters, digits, '_', '.' and '-', and must start with a letter or "
        "digit."));
  // The host is looked at only after the name has passed, so a bad name is reported first.
  if (!found) co_return std::unexpected(found.error());
  DockerHost& host = *found;
  auto running = engine_exec_ok(host, rename_command(container, trimmed), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> remove_container(DockerHost& host,
                                                                 std::string container, bool force,
                                                                 bool volumes) {
  // Both flags go into the command as given; whether a running container may be removed is left to
  // the engine, whose refusal comes back as the error.
  auto running = engine_exec_ok(host, remove_command(container, force, volumes), 90s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<std::map<std::string, ContainerStats>, std::string>> sample_stats(
    DockerHost& host) {
  // A single command fills the whole map, so the number of round trips does not grow with the
  // number of containers.
  auto sampling = engine_exec_ok(host, std::string(stats_command), 30s, false);
  auto out = co_await std::move(sampling);
  if (!out) co_return std::unexpected(out.error());
  co_return read_container_stats(*out);
}

}  // namespace quarn::docker
