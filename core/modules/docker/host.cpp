/*
 * Puts engine commands behind a sudo decision. engine_context finds or probes the verdict,
 * sudo_decision turns it into yes, no or a refusal, and engine_exec and start_engine_task go on
 * only with that answer. engine_exec_ok adds the exit status check and read_inspect the parsing.
 * probe_engine stands below this chain, since its output is what the verdict comes from; calling
 * engine_exec there would loop back into the probe. The state shared between operations is the
 * EngineCache in DockerHost.
 */
#include "core/modules/docker/host.hpp"

#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::docker {

using namespace std::chrono_literals;

std::int64_t clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

runtime::Task<std::expected<DockerStatus, std::string>> probe_engine(DockerHost& host,
                                                                     bool sudo_allowed) {
  // `sudo_allowed` does not change how the probe runs, only how its output is interpreted.
  auto running =
      ssh::session_manager_run(host.sessions, host.server,
                               wrap_engine_script(engine_probe_script()), std::nullopt, 25s, false,
                               ssh::kScriptOutputBound);
  const ssh::ExecOutput out = co_await std::move(running);
  auto status = parse_docker_status(out.stdout_text, sudo_allowed);
  // Nothing is stored on this path, so the caller chooses: engine_context remembers "no sudo",
  // while engine_status reports the error.
  if (!status) co_return std::unexpected(ssh::exec_output_error_text(out));
  host.engines.store(host.server.id, status->use_sudo);
  co_return std::move(*status);
}

runtime::Task<std::expected<EngineContext, std::string>> engine_context(DockerHost& host) {
  // Asked on each call, even when the verdict is known, because the cache holds only whether the
  // engine needs sudo, not whether the login may use it.
  auto asking = ssh::session_manager_can_sudo(host.sessions, host.server);
  auto sudo_allowed = co_await std::move(asking);
  if (!sudo_allowed) co_return std::unexpected(sudo_allowed.error());
  if (auto known = host.engines.find(host.server.id))
    co_return EngineContext{*known, *sudo_allowed};
  // The cache is not locked during the probe, so two operations on one server may both probe; the
  // later store wins.
  auto probing = probe_engine(host, *sudo_allowed);
  auto status = co_await std::move(probing);
  // An unreadable probe counts as an engine reached without sudo.
  if (!status) host.engines.store(host.server.id, false);
  // The probe's error text is dropped here. The command that follows then runs without sudo unless
  // forced, and its own failure is what the user sees.
  co_return EngineContext{status && status->use_sudo, *sudo_allowed};
}

runtime::Task<std::expected<bool, std::string>> sudo_decision(DockerHost& host, bool force_sudo) {
  auto asking = engine_context(host);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  const bool sudo = force_sudo || context->use_sudo;
  // Being barred from sudo matters only when sudo is needed: an unforced command with verdict
  // false passes even for a login without it.
  if (sudo && !context->sudo_allowed) co_return std::unexpected(std::string(docker_sudo_refused));
  co_return sudo;
}

runtime::Task<std::expected<ssh::ExecOutput, std::string>> engine_exec(DockerHost& host,
                                                                       std::string command,
                                                                       std::chrono::seconds limit,
                                                                       bool force_sudo) {
  auto deciding = sudo_decision(host, force_sudo);
  auto sudo = co_await std::move(deciding);
  // `sudo` is an expected holding a bool: this tests whether a decision was reached, not its
  // value. A decision of false is a success and means a plain run.
  if (!sudo) co_return std::unexpected(sudo.error());
  auto running = ssh::session_manager_run(host.sessions, host.server, wrap_engine_script(command),
                                          std::nullopt, limit, *sudo);
  ssh::ExecOutput out = co_await std::move(running);
  co_return out;
}

runtime::Task<std::expected<std::string, std::string>> engine_exec_ok(DockerHost& host,
                                                                      std::string command,
                                                                      std::chrono::seconds limit,
                                                                      bool force_sudo) {
  auto running = engine_exec(host, std::move(command), limit, force_sudo);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  // Two kinds of failure meet here: a refusal, where the command did not run, and a run that ended
  // with a status other than 0. On success only standard output is passed on.
  if (out->exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(*out));
  co_return std::move(out->stdout_text);
}

runtime::Task<std::expected<ContainerInspect, std::string>> read_inspect(DockerHost& host,
                                                                         std::string container) {
  auto reading = engine_exec_ok(host, inspect_command_line(container), 30s, false);
  auto out = co_await std::move(reading);
  if (!out) co_return std::unexpected(out.error());
  auto inspect = read_container_inspect(*out);
  // The run itself succeeded, so there is no failure text to pass on and a fixed sentence stands
  // in.
  if (!inspect)
    co_return std::unexpected(std::string("Could not read the container configuration."));
  co_return std::move(*inspect);
}

runtime::Task<std::expected<std::string, std::string>> start_engine_task(DockerHost& host,
                                                                         tasks::StartTask start,
                                                                         std::string title,
                                                                         std::string script,
                                                                         bool force_sudo) {
  auto deciding = sudo_decision(host, force_sudo);
  auto sudo = co_await std::move(deciding);
  if (!sudo) co_return std::unexpected(sudo.error());
  // `start` is called only after the decision, so a refused action leaves no task behind. Success
  // means that the task was started, not that its script has finished.
  auto starting = start(std::move(title), "Docker", wrap_engine_script(script), *sudo);
  auto started = co_await std::move(starting);
  co_return started;
}

}  // namespace quarn::docker
