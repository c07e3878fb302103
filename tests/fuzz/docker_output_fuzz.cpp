// The readers of engine output (listing, inspection, stats, probe, package policy) and the
// checks of the run form's text, on any output as the exec layer hands it on (valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/containers.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_admin.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/stats.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace docker = quarn::docker;
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)quarn::json::write(docker::to_json(docker::read_container_list(text, 1797589510)),
                           quarn::json::Layout::Compact);
  if (auto inspect = docker::read_container_inspect(text)) (void)docker::to_json(*inspect);
  (void)docker::to_json(docker::read_container_stats(text));
  if (auto status = docker::parse_docker_status(text, true)) (void)docker::to_json(*status);
  (void)docker::read_apt_policy(text);
  (void)docker::read_dnf_check(text, "1");
  (void)docker::split_command_words(text);
  (void)docker::check_image_reference(text);
  return 0;
}
