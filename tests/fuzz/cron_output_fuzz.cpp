// The readers of cron script output on any text: the host probe (and the zone it names, with the
// next runs in it), the system listing, the crontab owners and the log lines. None may crash, and
// what they give keeps its own promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/header.hpp"
#include "core/modules/cron/next_runs.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/system_listing.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::cron;
  // Remote output reaches the readers as text with invalid UTF-8 replaced.
  const std::string text = quarn::ssh::lossy_utf8_text(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const auto header = parse_cron_probe(text, "login");
  if (header.me.empty()) std::abort();
  // A named zone is only promised together with its label.
  if (!header.zone.empty() && header.zone != header.zone_label) std::abort();
  (void)cron_header_to_json(header).dump();
  const CronZone zone = cron_host_time_zone(header);
  for (const auto& run : next_run_times("30 2 * * *", 2, {1797543444, 0}, zone))
    if (run.text.empty()) std::abort();
  const auto owners = parse_cron_users(text, "login");
  // Sorted, without the login itself, and nobody is in both lists.
  if (!std::ranges::is_sorted(owners.with_crontab) || !std::ranges::is_sorted(owners.others))
    std::abort();
  for (const auto& name : owners.with_crontab)
    if (name == "login" || std::ranges::binary_search(owners.others, name)) std::abort();
  for (const auto& name : owners.others)
    if (name == "login") std::abort();
  const auto listing = parse_system_cron_listing(text);
  for (std::size_t i = 1; i < listing.timers.size(); ++i)
    if (listing.timers[i - 1].unit > listing.timers[i].unit) std::abort();
  for (const auto& timer : listing.timers)
    if (!timer.unit.ends_with(".timer")) std::abort();
  const auto log = parse_cron_log(text);
  for (const auto& entry : log.entries)
    if (text.find(entry.command) == std::string::npos) std::abort();
  return 0;
}
