// The readers of the fleet and overview scripts' marker lines on any bytes: none may crash, and
// what they read must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/fleet/fleet_reading.hpp"
#include "core/modules/overview/overview.hpp"
#include "core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  // Remote output reaches the readers as text (the exec layer replaces invalid UTF-8).
  const std::string output =
      quarn::text::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)fleet::parse_fleet_reading(output);
  (void)overview::overview_info_json(overview::parse_overview_info(output)).dump();
  // Twice, so that the second reading computes its CPU share from the first one's counters.
  std::vector<double> counters;
  for (int i = 0; i < 2; ++i)
    (void)overview::overview_metrics_json(overview::parse_overview_metrics(output, counters))
        .dump();
  (void)overview::overview_services_json(overview::parse_overview_services(output)).dump();
  return 0;
}
