#pragma once
// When a schedule runs next, minute by minute in the server's local wall-clock time, with the
// daylight-saving rules of its zone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace date {
class time_zone;
}

namespace quarn::cron {

struct CronHeader;

// UTC, a fixed offset east of UTC, or a zone of the system's time-zone database.
struct CronZone {
  enum Kind { utc, fixed, named };
  Kind kind = utc;
  std::int32_t offset_seconds = 0;
  const date::time_zone* zone = nullptr;
};

struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

struct NextRun {
  std::int64_t epoch = 0;
  std::string text;  // "Sun 30 Mar 03:30" in the zone
};

std::vector<NextRun> next_run_times(std::string_view expression, std::size_t count, Instant now,
                                    const CronZone& zone);

// The zone named by the database, or none when it does not know the name.
const date::time_zone* find_time_zone(std::string_view name);
// The zone's offset from UTC at an instant, in seconds east.
std::int64_t zone_offset_at(const CronZone& zone, std::int64_t epoch);

CronZone cron_host_time_zone(const CronHeader& header);

Instant instant_now();

json::Document next_run_to_json(const NextRun& run);
json::Document next_runs_to_json(const std::vector<NextRun>& runs);

}  // namespace quarn::cron
