/*
 * Computes the coming run times of a cron expression by searching local calendar days and
 * converting each match to an instant. next_run_times drives this: it turns the previous run into
 * local time, find_candidate picks the next matching local minute, and to_instant maps that minute
 * back through the zone. Each run found is the starting point for the next. A text that does not
 * parse, "@reboot" or a date out of range yields fewer runs or none, not an error.
 */
#include "core/modules/cron/next_runs.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/modules/cron/header.hpp"
#include "core/modules/cron/schedule.hpp"

namespace quarn::cron {

namespace {

// Bounds the days find_candidate tests, so a date that does not exist, as in "0 0 30 2 *", ends
// the search instead of looping forever.
constexpr int search_days = 14640;
// Bounds the candidates tried for one run when their instants are not later than the previous run.
constexpr int candidate_limit = 200;
constexpr std::array<std::string_view, 7> weekday_abbr{"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_abbr{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A local wall-clock minute: days since 1970-01-01 and the minute of that day.
struct LocalMinute {
  std::int64_t day = 0;
  std::int32_t minute = 0;  // 0 .. 1439
};

std::int64_t local_seconds_of(const LocalMinute& m) { return m.day * 86400 + m.minute * 60; }

LocalMinute local_minute_of(std::int64_t local_seconds) {
  // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
  // this gives day -1 and a rest of 86399, so minute 1439 of the day before.
  std::int64_t day = local_seconds >= 0 ? local_seconds / 86400 : -((-local_seconds + 86399) / 86400);
  std::int64_t rest = local_seconds - day * 86400;
  return {day, static_cast<std::int32_t>(rest / 60)};
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t v) {
  return std::ranges::binary_search(values, v);
}

date::year_month_day civil(std::int64_t day) {
  return date::year_month_day(date::sys_days(date::days(day)));
}

bool day_qualifies(const CronSchedule& s, std::int64_t day) {
  const auto ymd = civil(day);
  if (!contains(s.months, static_cast<unsigned>(ymd.month()))) return false;
  const bool dom = contains(s.days_of_month, static_cast<unsigned>(ymd.day()));
  const unsigned weekday = date::weekday(date::sys_days(date::days(day))).c_encoding();
  const bool dow = contains(s.days_of_week, weekday);
  if (s.dom_star || s.dow_star) return dom && dow;
  return dom || dow;
}

bool in_calendar_range(std::int64_t day) {
  const int year = static_cast<int>(civil(day).year());
  return year >= -9999 && year <= 9999;
}

// The first matching local minute at or after `start`; none within the search window, or past
// the calendar's range, stops the search.
std::optional<LocalMinute> find_candidate(const CronSchedule& s, LocalMinute start) {
  for (int i = 0; i < search_days; ++i) {
    const std::int64_t day = start.day + i;
    if (!in_calendar_range(day)) return std::nullopt;
    if (!day_qualifies(s, day)) continue;
    // A later day is open from midnight, so its first run is the smallest hour with the smallest
    // minute. This relies on both lists being ascending and not empty, as parse_schedule leaves
    // them for five-field schedules.
    if (i > 0)
      return LocalMinute{day, static_cast<std::int32_t>(s.hours.front() * 60 + s.minutes.front())};
    const std::uint32_t start_hour = static_cast<std::uint32_t>(start.minute / 60);
    const std::uint32_t start_min = static_cast<std::uint32_t>(start.minute % 60);
    // On the first day only times from start onwards count. With hours 9 and 17, minutes 0 and 30
    // and a start of 09:40, hour 9 has no minute left, so the answer is 17:00.
    for (auto hour : s.hours) {
      if (hour < start_hour) continue;
      if (hour == start_hour) {
        auto minute = std::ranges::lower_bound(s.minutes, start_min);
        if (minute == s.minutes.end()) continue;
        return LocalMinute{day, static_cast<std::int32_t>(hour * 60 + *minute)};
      }
      return LocalMinute{day, static_cast<std::int32_t>(hour * 60 + s.minutes.front())};
    }
  }
  return std::nullopt;
}

struct Resolved {
  std::int64_t earlier;
  std::int64_t later;  // equal to earlier unless the local time happens twice
};

// Turns a local time into UTC seconds by subtracting the offset in force. A failing zone lookup
// gives none, which ends the search with the runs found so far.
std::optional<Resolved> to_instant(const CronZone& zone, std::int64_t local) {
  if (zone.kind != CronZone::named) {
    const std::int64_t offset = zone.kind == CronZone::fixed ? zone.offset_seconds : 0;
    return Resolved{local - offset, local - offset};
  }
  try {
    const auto info = zone.zone->get_info(date::local_seconds(std::chrono::seconds(local)));
    const std::int64_t first = info.first.offset.count();
    if (info.result == date::local_info::unique) return Resolved{local - first, local - first};
    // Skipped by a gap: the clock reading before the change, shifted by the gap's length.
    if (info.result == date::local_info::nonexistent)
      return Resolved{local - first, local - first};
    // The clock was set back and shows this time twice. With offsets of +2 h before and +1 h
    // after, 02:30 is 00:30 UTC and again 01:30 UTC.
    return Resolved{local - first, local - info.second.offset.count()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string run_text(std::int64_t local) {
  const auto m = local_minute_of(local);
  const auto ymd = civil(m.day);
  const unsigned weekday = date::weekday(date::sys_days(date::days(m.day))).c_encoding();
  const auto two = [](int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
  return std::string(weekday_abbr[weekday]) + " " +
         std::to_string(static_cast<unsigned>(ymd.day())) + " " +
         std::string(month_abbr[static_cast<unsigned>(ymd.month()) - 1]) + " " +
         two(m.minute / 60) + ":" + two(m.minute % 60);
}

// Compares a whole second with an instant that has a fraction. In the same second it is later only
// if nanos is negative: 100 is later than {100, -1} but not than {100, 5}.
bool later_than(std::int64_t seconds, const Instant& previous) {
  return seconds > previous.seconds || (seconds == previous.seconds && previous.nanos < 0);
}

}  // namespace

// A named zone must carry a non-null pointer. Exceptions from the lookup pass through to the
// caller; next_run_times catches them.
std::int64_t zone_offset_at(const CronZone& zone, std::int64_t epoch) {
  if (zone.kind == CronZone::fixed) return zone.offset_seconds;
  if (zone.kind == CronZone::utc) return 0;
  return zone.zone->get_info(date::sys_seconds(std::chrono::seconds(epoch))).offset.count();
}

const date::time_zone* find_time_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    // The library reports an unknown name by throwing, which becomes a null pointer here.
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<NextRun> next_run_times(std::string_view expression, std::size_t count, Instant now,
                                    const CronZone& zone) {
  std::vector<NextRun> runs;
  auto parsed = parse_schedule(expression);
  // A "@reboot" schedule has empty value lists, and find_candidate would call front() on them.
  if (!parsed || parsed->reboot) return runs;
  Instant previous = now;
  try {
    while (runs.size() < count) {
      const std::int64_t local_prev = previous.seconds + zone_offset_at(zone, previous.seconds);
      LocalMinute start = local_minute_of(local_prev);
      // Drops the seconds and moves to the next minute, so 10:00:30 starts the search at 10:01 and
      // a run just found at 10:00 is not found again.
      start = local_minute_of(local_seconds_of(start) + 60);
      bool found = false;
      for (int tries = 0; tries < candidate_limit && !found; ++tries) {
        auto candidate = find_candidate(*parsed, start);
        if (!candidate) return runs;
        const std::int64_t local = local_seconds_of(*candidate);
        auto resolved = to_instant(zone, local);
        if (!resolved) return runs;
        std::int64_t at = resolved->earlier;
        // In a repeated hour the first pass may be over already. At 02:15 of the second pass, a
        // 02:30 job has its earlier instant in the past, and the later one is the next run.
        if (!later_than(at, previous)) at = resolved->later;
        if (later_than(at, previous)) {
          // The text uses the offset in force at the instant, not the candidate's own reading. If
          // the clock jumps from 02:00 to 03:00, a 02:30 job is shown as 03:30.
          runs.push_back({at, run_text(at + zone_offset_at(zone, at))});
          previous = Instant{at, 0};
          found = true;
        } else {
          // Neither instant lies after the previous run, so the search goes on one minute past
          // this candidate.
          start = local_minute_of(local + 60);
        }
      }
      if (!found) return runs;
    }
  } catch (const std::exception&) {
    // Instants beyond the library's range end the search quietly.
  }
  return runs;
}

CronZone cron_host_time_zone(const CronHeader& header) {
  // A known zone name wins over the plain offset, because only the named zone carries
  // daylight-saving changes. Without one, 19800 gives a fixed zone, while zero or an offset beyond
  // the limits below gives UTC.
  if (const auto* named = find_time_zone(header.zone)) return {CronZone::named, 0, named};
  if (header.offset_seconds == 0) return {};
  if (header.offset_seconds >= -93599 && header.offset_seconds <= 93599)
    return {CronZone::fixed, header.offset_seconds, nullptr};
  return {};
}

Instant instant_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down keeps the nanoseconds between 0 and 999999999, before 1970 as well.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return {seconds.count(),
          static_cast<std::int32_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
}

json::Document next_run_to_json(const NextRun& run) {
  json::Document out = json::Document::object();
  out["epoch"] = run.epoch;
  out["text"] = run.text;
  return out;
}

json::Document next_runs_to_json(const std::vector<NextRun>& runs) {
  json::Document out = json::Document::array();
  for (const auto& run : runs) out.push_back(next_run_to_json(run));
  return out;
}

}  // namespace quarn::cron
