/*
 * Carries the page's container and engine commands from the IPC call to the docker operations.
 * Each handler reads its arguments one at a time, resolves the server through docker_host, awaits
 * one operation and turns the outcome into a JSON reply or passes its error on. The first argument
 * that fails ends the command, before the server is looked up. Operations that may start a task or
 * a stream also receive a starter made for this app and server id, so they need no knowledge of
 * the IPC layer.
 */
#include "app/commands/docker.hpp"

#include "app/commands/docker_frame.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/container_ops.hpp"
#include "core/modules/docker/engine_ops.hpp"

namespace quarn::app {

// Replies with one object: the engine report in its JSON form and canRoot as a plain flag beside
// it. A failed query gives an error reply, not a partly filled object.
runtime::Task<ipc::CommandReply> docker_status(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  // The task is made in one statement and awaited in the next, so a temporary passed to it would
  // be gone before the await. The host and the arguments are locals of this coroutine and stay
  // alive until it ends; keep them that way.
  auto asking = docker::engine_status(*host);
  auto report = co_await std::move(asking);
  if (!report) co_return std::unexpected(report.error());
  ipc::Json reply = ipc::Json::object();
  reply["engine"] = docker::to_json(report->engine);
  reply["canRoot"] = report->can_root;
  co_return reply;
}

runtime::Task<ipc::CommandReply> docker_containers(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = docker::list_containers(*host);
  auto containers = co_await std::move(listing);
  if (!containers) co_return std::unexpected(containers.error());
  co_return docker::to_json(*containers);
}

// The container is checked before the server lookup, so a call with both wrong reports the
// container argument.
runtime::Task<ipc::CommandReply> docker_inspect(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto reading = docker::read_inspect(*host, *container);
  auto inspect = co_await std::move(reading);
  if (!inspect) co_return std::unexpected(inspect.error());
  co_return docker::to_json(*inspect);
}

// Has two kinds of success, told apart by the reply's kind: the container was started directly, or
// a task was begun and its id is included for the caller to follow.
runtime::Task<ipc::CommandReply> docker_run(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  // The lambda picks the parser for this record type. A spec it rejects ends the command here,
  // before a host or a task starter exists.
  auto spec = args.record<docker::RunSpec>("spec", [](const json::Document& v) {
    return docker::run_spec_from_json(v);
  });
  if (!spec) co_return std::unexpected(spec.error());
  auto host = docker_host(app_state(call), *id);
  // The lookup result goes in unchecked, as the expected itself and not as *host. A failed lookup
  // therefore does not return here; run_container receives the error and it reaches the reply
  // through the task result. Adding a dereference without a check would be undefined behaviour for
  // an unknown server.
  auto running = docker::run_container(host, task_starter(call.app, *id), std::move(*spec));
  auto task = co_await std::move(running);
  if (!task) co_return std::unexpected(task.error());
  ipc::Json reply = ipc::Json::object();
  // There are two layers: task says whether the operation succeeded, *task whether it has a task
  // id. An empty inner value gives {"kind": "started"}; a filled one gives kind "task" with **task
  // as taskId.
  if (!*task) {
    reply["kind"] = "started";
    co_return reply;
  }
  reply["kind"] = "task";
  reply["taskId"] = **task;
  co_return reply;
}

// One reading of the log, returned whole as the reply; docker_logs_follow is the streaming
// counterpart. Arguments are checked in the order container, tail, timestamps, and the first bad
// one decides the error.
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
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto reading = docker::read_container_logs(*host, *container, *tail, *timestamps);
  auto log = co_await std::move(reading);
  if (!log) co_return std::unexpected(log.error());
  co_return *log;
}

// Takes a channel where docker_logs takes a tail. The reply is the value that starting the stream
// yields, not log text, so the caller must supply the channel in the same call.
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
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  // The starter binds the app, the server id and the caller's channel together, which leaves the
  // operation to name just the container and the timestamps choice.
  auto starting = docker::follow_container_logs(*host, stream_starter(call.app, *id, *channel),
                                                *container, *timestamps);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

// Opens no shell itself: it replies with the command line for one. Whether the engine is podman
// comes from the caller and is not asked of the server in this handler.
runtime::Task<ipc::CommandReply> docker_shell_command(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto podman = args.boolean("podman");
  if (!podman) co_return std::unexpected(podman.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto asking = docker::container_shell_line(*host, *container, *podman);
  auto line = co_await std::move(asking);
  if (!line) co_return std::unexpected(line.error());
  co_return *line;
}

// The host is checked first here, unlike in docker_engine_upgrade, so an unknown server fails
// before install_engine is called. The reply is the value the started task yields.
runtime::Task<ipc::CommandReply> docker_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = docker::install_engine(*host, task_starter(call.app, *id));
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

// Replies with the sentence the operation returns, passed on as it stands, as docker_service and
// docker_container_action also do.
runtime::Task<ipc::CommandReply> docker_add_to_group(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto running = docker::add_login_to_group(*host);
  auto sentence = co_await std::move(running);
  if (!sentence) co_return std::unexpected(sentence.error());
  co_return *sentence;
}

// The init text is supplied by the caller and handed on without a check of its content here, while
// the action must pass its parser first.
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
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto running = docker::engine_service(*host, *init, *action);
  auto sentence = co_await std::move(running);
  if (!sentence) co_return std::unexpected(sentence.error());
  co_return *sentence;
}

// Has three outcomes: an error, null when the check succeeded but found nothing to offer, and
// otherwise the update as JSON. The caller must not read null as a failure.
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
  auto host = docker_host(app_state(call), *id);
  // The unchecked lookup result is passed on, as in docker_run, so a failed lookup comes back
  // through the result of the check.
  auto asking = docker::check_engine_update(host, *pm, *server_version, *refresh);
  auto update = co_await std::move(asking);
  if (!update) co_return std::unexpected(update.error());
  // This test must stay ahead of the conversion, because **update on an empty inner value would be
  // undefined.
  if (!*update) co_return nullptr;
  co_return docker::to_json(**update);
}

// Takes back an update record in the form that docker_engine_update replies with: to_json writes
// it there and engine_update_from_json reads it here, so a change to one side's shape needs the
// other to follow.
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
  auto host = docker_host(app_state(call), *id);
  // The update is moved in because it is not used again here; the host goes in unchecked and its
  // error surfaces after the await.
  auto starting =
      docker::upgrade_engine(host, task_starter(call.app, *id), *pm, std::move(*update));
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

// The action is parsed into its own type before the lookup, so an unknown action text never gets
// as far as the server.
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
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto running = docker::container_action(*host, *container, *action);
  auto sentence = co_await std::move(running);
  if (!sentence) co_return std::unexpected(sentence.error());
  co_return *sentence;
}

// Success carries no data, so the reply is null; the caller learns the outcome from the absence of
// an error.
runtime::Task<ipc::CommandReply> docker_container_rename(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto host = docker_host(app_state(call), *id);
  // The host is passed with its possible error inside, so rename_container has the new name at
  // hand even when the lookup failed. An empty name is not caught in this handler.
  auto renaming = docker::rename_container(host, *container, *name);
  auto renamed = co_await std::move(renaming);
  if (!renamed) co_return std::unexpected(renamed.error());
  co_return nullptr;
}

// Both flags must be present and readable, with no default assumed here. That makes forcing and
// removing volumes an explicit choice of each call.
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
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto removing = docker::remove_container(*host, *container, *force, *volumes);
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(removed.error());
  co_return nullptr;
}

// Takes one sample per call and replies with it; no stream or task is set up, so fresh figures
// need another call.
runtime::Task<ipc::CommandReply> docker_stats(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto sampling = docker::sample_stats(*host);
  auto stats = co_await std::move(sampling);
  if (!stats) co_return std::unexpected(stats.error());
  co_return docker::to_json(*stats);
}

}  // namespace quarn::app
