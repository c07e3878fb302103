#include "app/commands/docker_update.hpp"

#include <chrono>

#include "app/commands/docker_frame.hpp"
#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/update_plan.hpp"
#include "core/modules/docker/update_run.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

runtime::Task<ipc::CommandReply> docker_update_plan(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  AppState& state = app_state(call);
  auto reading = docker_read_inspect(state, *id, *container);
  auto inspect = co_await std::move(reading);
  if (!inspect) co_return std::unexpected(inspect.error());
  // A Compose service is left to Compose, whatever its settings.
  if (auto compose = docker::compose_update_plan(inspect->labels))
    co_return docker::to_json(*compose);
  if (inspect->image_id.empty())
    co_return docker::to_json(docker::container_update_plan(*inspect, nullptr));
  auto asking =
      docker_exec(state, *id, docker::image_config_command(inspect->image_id), 30s, false);
  auto image = co_await std::move(asking);
  if (!image) co_return std::unexpected(image.error());
  // An image that is gone (or any other failure to read it) leaves the plan to the reference.
  std::optional<json::Value> config;
  if (image->exit_code == 0) config = docker::read_image_config(image->stdout_text);
  co_return docker::to_json(docker::container_update_plan(*inspect, config ? &*config : nullptr));
}

runtime::Task<ipc::CommandReply> docker_update_run(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto container = args.text("container");
  if (!container) co_return std::unexpected(container.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto plan = args.record<docker::UpdatePlan>("plan", [](const json::Document& v) {
    return docker::update_plan_from_json(v);
  });
  if (!plan) co_return std::unexpected(plan.error());
  auto script = docker::update_run_script(*container, *plan);
  if (!script) co_return std::unexpected(script.error());
  auto starting =
      docker_start_task(call.app, *id, docker::update_run_title(*name), std::move(*script), false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

}  // namespace quarn::app
