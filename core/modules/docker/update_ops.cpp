#include "core/modules/docker/update_ops.hpp"

#include <chrono>
#include <optional>

#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/update_run.hpp"

namespace quarn::docker {

using namespace std::chrono_literals;

runtime::Task<std::expected<UpdatePlan, std::string>> plan_container_update(DockerHost& host,
                                                                            std::string container) {
  auto reading = read_inspect(host, std::move(container));
  auto inspect = co_await std::move(reading);
  if (!inspect) co_return std::unexpected(inspect.error());
  // A Compose service is left to Compose, whatever its settings.
  if (auto compose = compose_update_plan(inspect->labels)) co_return std::move(*compose);
  if (inspect->image_id.empty()) co_return container_update_plan(*inspect, nullptr);
  auto asking = engine_exec(host, image_config_command(inspect->image_id), 30s, false);
  auto image = co_await std::move(asking);
  if (!image) co_return std::unexpected(image.error());
  // An image that is gone (or any other failure to read it) leaves the plan to the reference.
  std::optional<json::Value> config;
  if (image->exit_code == 0) config = read_image_config(image->stdout_text);
  co_return container_update_plan(*inspect, config ? &*config : nullptr);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> start_container_update(
    std::expected<DockerHost, std::string>& found, tasks::StartTask start, std::string container,
    std::string name, UpdatePlan plan) {
  auto script = update_run_script(container, plan);
  if (!script) co_return std::unexpected(script.error());
  if (!found) co_return std::unexpected(found.error());
  auto starting = start_engine_task(*found, std::move(start), update_run_title(name),
                                    std::move(*script), false);
  co_return co_await std::move(starting);
}

}  // namespace quarn::docker
