// The readers of engine output (containers, inspection, stats, probe, package policy, images,
// networks, volumes, disk usage, reclaimed space, Compose projects and messages, the image
// configuration), the update plan made from an inspection with its script and its JSON written
// and read back, and the checks of the typed texts, on any output as the exec layer hands it on
// (valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/compose.hpp"
#include "core/modules/docker/containers.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_admin.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/modules/docker/images.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/networks.hpp"
#include "core/modules/docker/sizes.hpp"
#include "core/modules/docker/stats.hpp"
#include "core/modules/docker/update_plan.hpp"
#include "core/modules/docker/update_run.hpp"
#include "core/modules/docker/volumes.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace docker = quarn::docker;
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)quarn::json::write(docker::to_json(docker::read_container_list(text, 1797589510)),
                           quarn::json::Layout::Compact);
  if (auto inspect = docker::read_container_inspect(text)) {
    (void)docker::to_json(*inspect);
    const auto config = docker::read_image_config(text);
    const quarn::json::Value& own = inspect->raw.contains("Config") ? inspect->raw["Config"] : inspect->raw;
    for (const auto& plan : {docker::compose_update_plan(inspect->labels),
                             std::optional(docker::container_update_plan(*inspect, config ? &*config : &own)),
                             std::optional(docker::container_update_plan(*inspect, nullptr))}) {
      if (!plan) continue;
      (void)docker::update_run_script(inspect->image_id, *plan);
      auto back = docker::update_plan_from_json(docker::to_json(*plan));
      if (!back || *back != *plan) __builtin_trap();
    }
  }
  if (auto projects = docker::read_compose_listing(text)) (void)docker::to_json(*projects);
  (void)docker::compose_error_text(text, "/srv/shop/compose.yaml");
  (void)docker::to_json(docker::read_container_stats(text));
  if (auto status = docker::parse_docker_status(text, true)) (void)docker::to_json(*status);
  (void)docker::read_apt_policy(text);
  (void)docker::read_dnf_check(text, "1");
  (void)docker::split_command_words(text);
  (void)docker::check_image_reference(text);
  if (auto images = docker::read_image_listing(text, 1797589510)) (void)docker::to_json(*images);
  (void)docker::to_json(docker::read_network_listing(text));
  (void)docker::to_json(docker::read_volume_listing(text));
  (void)docker::to_json(docker::read_volume_usage(text));
  (void)docker::to_json(docker::read_disk_usage(text));
  (void)docker::size_text(docker::reclaimed_bytes(docker::split_lines(text)));
  (void)docker::network_create_command(text, "bridge", text);
  (void)docker::volume_create_command(text);
  return 0;
}
