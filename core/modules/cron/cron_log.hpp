#pragma once
// The cron daemon's own log of job starts: the journal, /var/log/syslog or /var/log/cron.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::cron {

struct CronLogEntry {
  std::optional<std::int64_t> time;  // only for stamps with a full date and a UTC offset
  std::string raw_time;
  std::string user;
  std::string command;
};

struct CronLog {
  std::string source;
  std::vector<CronLogEntry> entries;
};

std::string_view cron_log_script();
// The caller has checked that the output holds "@@SRC".
CronLog parse_cron_log(std::string_view output);
std::optional<CronLogEntry> parse_cron_log_line(std::string_view line);
// Follows the source from now on: the journal, or any other text as a file path.
std::string cron_log_follow_command(std::string_view source);

// An RFC 3339 date and time with offset ("2024-05-01T10:00:01+02:00", "...Z") in Unix seconds.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

json::Document cron_log_entry_to_json(const CronLogEntry& entry);
json::Document cron_log_entries_to_json(const std::vector<CronLogEntry>& entries);

}  // namespace quarn::cron
