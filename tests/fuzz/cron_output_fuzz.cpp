// The readers of cron script output on any text: the host probe, the system listing and the log
// lines. None may crash, and what they give keeps its own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/header.hpp"
#include "core/modules/cron/system_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::cron;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto header = parse_cron_probe(text, "login");
  if (header.me.empty()) std::abort();
  // A named zone is only promised together with its label.
  if (!header.zone.empty() && header.zone != header.zone_label) std::abort();
  const auto listing = parse_system_cron_listing(text);
  for (std::size_t i = 1; i < listing.timers.size(); ++i)
    if (listing.timers[i - 1].unit > listing.timers[i].unit) std::abort();
  for (const auto& timer : listing.timers)
    if (!timer.unit.ends_with(".timer")) std::abort();
  const auto log = parse_cron_log(text);
  for (const auto& entry : log.entries)
    if (text.find(entry.command) == std::string_view::npos) std::abort();
  return 0;
}
