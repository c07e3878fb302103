/*
 * Splits a container update into two commands, planning and running. The first replies with a plan
 * as JSON; the second takes a plan back from the caller and starts it as a task. Nothing is stored
 * between them, so the plan travels through the caller.
 */
#include "app/commands/docker_update.hpp"

#include "app/commands/docker_frame.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/update_ops.hpp"

namespace quarn::app {

// Resolves the host before planning and returns a lookup error at once, since a plan needs a
// reachable record of the server.
runtime::Task<ipc::CommandReply> docker_update_plan(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto planning = docker::plan_container_update(*host, std::move(*container));
  auto plan = co_await std::move(planning);
  if (!plan) co_return std::unexpected(plan.error());
  co_return docker::to_json(*plan);
}

runtime::Task<ipc::CommandReply> docker_update_run(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  // The plan is parsed from the call and not worked out again here. Its shape must match what
  // docker_update_plan writes with to_json.
  auto plan = args.record<docker::UpdatePlan>("plan", [](const json::Document& v) {
    return docker::update_plan_from_json(v);
  });
  if (!plan) co_return std::unexpected(plan.error());
  auto host = docker_host(app_state(call), *id);
  // The host is passed unchecked, so its error comes back with the task result. Container, name
  // and plan are moved and must not be used below.
  auto starting = docker::start_container_update(host, task_starter(call.app, *id),
                                                 std::move(*container), std::move(*name),
                                                 std::move(*plan));
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

}  // namespace quarn::app
