#include "app/commands/docker.hpp"

#include <chrono>

#include "app/commands/docker_frame.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/containers.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_admin.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/run_spec.hpp"
#include "core/modules/docker/stats.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

runtime::Task<ipc::CommandReply> docker_status(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppState& state = app_state(call);
  auto asking = login_can_sudo(state, *id);
  auto can_root = co_await std::move(asking);
  if (!can_root) co_return std::unexpected(can_root.error());
  auto probing = docker_probe_engine(state, *id, *can_root);
  auto status = co_await std::move(probing);
  if (!status) co_return std::unexpected(status.error());
  if (status->installed && (!status->use_sudo || *can_root)) {
    auto server = app_state_server_by_id(state, *id);
    if (!server) co_return std::unexpected(server.error());
    auto reading = ssh::session_manager_run(
        *state.sessions, std::move(*server),
        docker::wrap_engine_script(docker::version_probe_script()), std::nullopt, 25s,
        status->use_sudo);
    const ssh::ExecOutput versions = co_await std::move(reading);
    docker::apply_version_probe(*status, versions.stdout_text);
  }
  ipc::Json reply = ipc::Json::object();
  reply["engine"] = docker::to_json(*status);
  reply["canRoot"] = *can_root;
  co_return reply;
}

runtime::Task<ipc::CommandReply> docker_containers(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto listing =
      docker_exec_ok(app_state(call), *id, std::string(docker::container_list_command), 30s, false);
  auto out = co_await std::move(listing);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::to_json(docker::read_container_list(*out, docker_clock_seconds()));
}

runtime::Task<ipc::CommandReply> docker_inspect(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto reading = docker_read_inspect(app_state(call), *id, *container);
  auto inspect = co_await std::move(reading);
  if (!inspect) co_return std::unexpected(inspect.error());
  co_return docker::to_json(*inspect);
}

runtime::Task<ipc::CommandReply> docker_run(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto spec = args.record<docker::RunSpec>("spec", [](const json::Document& v) {
    return docker::run_spec_from_json(v);
  });
  if (!spec) co_return std::unexpected(spec.error());
  auto plan = docker::plan_run(*spec);
  if (!plan) co_return std::unexpected(plan.error());
  auto checking = docker_exec(app_state(call), *id, docker::image_present_command(plan->image), 30s,
                              false);
  auto present = co_await std::move(checking);
  if (!present) co_return std::unexpected(present.error());
  ipc::Json reply = ipc::Json::object();
  if (present->exit_code == 0) {
    auto starting = docker_exec_ok(app_state(call), *id, plan->command_line, 120s, false);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(started.error());
    reply["kind"] = "started";
    co_return reply;
  }
  auto starting = docker_start_task(call.app, *id, plan->title, docker::pull_and_run_script(*plan),
                                    false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  reply["kind"] = "task";
  reply["taskId"] = *task;
  co_return reply;
}

runtime::Task<ipc::CommandReply> docker_logs(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto tail = args.u32("tail");
  if (!tail) co_return std::unexpected(tail.error());
  auto timestamps = args.boolean("timestamps");
  if (!timestamps) co_return std::unexpected(timestamps.error());
  auto reading = docker_exec(app_state(call), *id,
                             docker::logs_command_line(*container, *tail, false, *timestamps), 60s,
                             false);
  auto out = co_await std::move(reading);
  if (!out) co_return std::unexpected(out.error());
  // Standard error is joined to the output, so an engine error arrives as the log itself.
  if (out->exit_code == 0 || !out->stdout_text.empty()) co_return out->stdout_text;
  co_return std::unexpected(ssh::exec_output_error_text(*out));
}

runtime::Task<ipc::CommandReply> docker_logs_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto timestamps = args.boolean("timestamps");
  if (!timestamps) co_return std::unexpected(timestamps.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto deciding = docker_sudo_decision(app_state(call), *id, false);
  auto sudo = co_await std::move(deciding);
  if (!sudo) co_return std::unexpected(sudo.error());
  auto starting = run_output_stream(
      call.app, *id,
      docker::wrap_engine_script(docker::logs_command_line(*container, 0, true, *timestamps)),
      *sudo, *channel);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

runtime::Task<ipc::CommandReply> docker_shell_command(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto podman = args.boolean("podman");
  if (!podman) co_return std::unexpected(podman.error());
  auto asking = docker_engine_context(app_state(call), *id);
  auto context = co_await std::move(asking);
  if (!context) co_return std::unexpected(context.error());
  co_return docker::shell_command_line(context->use_sudo, *podman, *container);
}

runtime::Task<ipc::CommandReply> docker_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  docker_engine_cache_forget(app_state(call), *id);
  auto starting = docker_start_task(call.app, *id, "Install Docker Engine",
                                    docker::install_script(docker::docker_repository_url()), true);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> docker_add_to_group(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  const std::string user = server->username;
  auto running = docker_exec_ok(app_state(call), *id, docker::add_to_group_script(user), 30s, true);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::added_to_group_reply(user);
}

runtime::Task<ipc::CommandReply> docker_service(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto init = args.text("init");
  if (!init) co_return std::unexpected(init.error());
  auto action = args.record<docker::EngineServiceAction>("action", [](const json::Document& v) {
    return docker::engine_service_action_from_json(v);
  });
  if (!action) co_return std::unexpected(action.error());
  auto running =
      docker_exec_ok(app_state(call), *id, docker::service_command(*init, *action), 120s, true);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  docker_engine_cache_forget(app_state(call), *id);
  co_return std::string(docker::service_reply(*action));
}

runtime::Task<ipc::CommandReply> docker_engine_update(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto pm = args.text("packageManager");
  if (!pm) co_return std::unexpected(pm.error());
  auto server_version = args.text("serverVersion");
  if (!server_version) co_return std::unexpected(server_version.error());
  auto refresh = args.boolean("refreshIndex");
  if (!refresh) co_return std::unexpected(refresh.error());
  AppState& state = app_state(call);
  if (*pm == "apt-get") {
    if (*refresh) {
      auto updating = docker_exec_ok(app_state(call), *id, "apt-get update -qq", 180s, true);
      auto updated = co_await std::move(updating);
      if (!updated) co_return std::unexpected(updated.error());
    }
    auto server = app_state_server_by_id(state, *id);
    if (!server) co_return std::unexpected(server.error());
    auto asking = ssh::session_manager_run(*state.sessions, std::move(*server),
                                           std::string(docker::apt_policy_command), std::nullopt,
                                           30s, false);
    const ssh::ExecOutput out = co_await std::move(asking);
    auto update = docker::read_apt_policy(out.stdout_text);
    if (!update) co_return nullptr;
    co_return docker::to_json(*update);
  }
  if (*pm == "dnf" || *pm == "yum") {
    auto server = app_state_server_by_id(state, *id);
    if (!server) co_return std::unexpected(server.error());
    auto asking = ssh::session_manager_run(*state.sessions, std::move(*server),
                                           docker::dnf_check_command(*pm), std::nullopt, 120s,
                                           false);
    const ssh::ExecOutput out = co_await std::move(asking);
    auto update = docker::read_dnf_check(out.stdout_text, *server_version);
    if (!update) co_return nullptr;
    co_return docker::to_json(*update);
  }
  if (*refresh) co_return std::unexpected(std::string(docker::update_checks_unsupported));
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> docker_engine_upgrade(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto pm = args.text("packageManager");
  if (!pm) co_return std::unexpected(pm.error());
  auto update = args.record<docker::EngineUpdate>("update", [](const json::Document& v) {
    return docker::engine_update_from_json(v);
  });
  if (!update) co_return std::unexpected(update.error());
  // The package manager names the program run as root: only the three known ones.
  if (!docker::is_update_package_manager(*pm))
    co_return std::unexpected(std::string(docker::update_checks_unsupported));
  auto starting = docker_start_task(call.app, *id, "Update Docker Engine to " + update->candidate,
                                    docker::upgrade_script(*pm, *update), true);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> docker_container_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto action = args.record<docker::ContainerAction>("action", [](const json::Document& v) {
    return docker::container_action_from_json(v);
  });
  if (!action) co_return std::unexpected(action.error());
  auto running =
      docker_exec_ok(app_state(call), *id, docker::action_command(*action, *container), 90s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return std::string(docker::action_reply(*action));
}

runtime::Task<ipc::CommandReply> docker_container_rename(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  const std::string trimmed(text::trim_unicode(*name));
  if (!docker::is_valid_object_name(trimmed))
    co_return std::unexpected(std::string(
        "Names may only contain letters, digits, '_', '.' and '-', and must start with a letter or "
        "digit."));
  auto running =
      docker_exec_ok(app_state(call), *id, docker::rename_command(*container, trimmed), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> docker_container_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto force = args.boolean("force");
  if (!force) co_return std::unexpected(force.error());
  auto volumes = args.boolean("volumes");
  if (!volumes) co_return std::unexpected(volumes.error());
  auto running = docker_exec_ok(app_state(call), *id,
                                docker::remove_command(*container, *force, *volumes), 90s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> docker_stats(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto sampling =
      docker_exec_ok(app_state(call), *id, std::string(docker::stats_command), 30s, false);
  auto out = co_await std::move(sampling);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::to_json(docker::read_container_stats(*out));
}

}  // namespace quarn::app
