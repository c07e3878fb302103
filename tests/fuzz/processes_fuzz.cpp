// The readers of ps, ss, systemctl and /proc output on any text: none may crash, and what they
// answer must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/processes/ports.hpp"
#include "core/modules/processes/process_detail.hpp"
#include "core/modules/processes/process_list.hpp"
#include "core/modules/processes/services.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::processes;
  // Remote output reaches the readers as text with invalid UTF-8 replaced.
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  CpuSample sample{{{1, {5, "7"}}}, 1};
  if (auto list = parse_process_listing(text, sample)) {
    (void)to_json(*list).dump();
    for (std::size_t i = 1; i < list->protected_pids.size(); ++i)
      if (list->protected_pids[i - 1] >= list->protected_pids[i]) std::abort();
    for (const auto& p : list->procs)
      if (p.args.empty()) std::abort();
  }
  if (auto services = parse_service_listing(text)) (void)to_json(*services).dump();
  if (auto ports = parse_ports_listing(text, false)) (void)to_json(*ports).dump();
  (void)to_json(parse_process_detail(text)).dump();
  (void)unit_from_cgroup(text);
  (void)read_action_output(text);
  return 0;
}
