#pragma once
// Cron schedule expressions: the five-field form and the "@" shortcuts, parsed into value sets
// with the user's sentence for a text that is no schedule.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cron {

struct CronSchedule {
  std::vector<std::uint32_t> minutes;
  std::vector<std::uint32_t> hours;
  std::vector<std::uint32_t> days_of_month;
  std::vector<std::uint32_t> months;
  std::vector<std::uint32_t> days_of_week;  // 0 Sunday .. 6 Saturday; 7 of the text stored as 0
  std::vector<std::string> fields;          // as written; empty for "@reboot"
  std::string expression;                   // normalised text, or the shortcut in lower case
  bool reboot = false;
  // The day field as written begins with "*": cron then needs both day fields to match.
  bool dom_star = false;
  bool dow_star = false;
};

std::expected<CronSchedule, std::string> parse_schedule(std::string_view text);

// One field's ascending values, each once. `names` is empty for the first three fields.
std::expected<std::vector<std::uint32_t>, std::string> parse_schedule_field(
    std::string_view text, std::string_view field_name, std::uint32_t lowest,
    std::uint32_t highest, const std::vector<std::string_view>& names, std::uint32_t first_name);

std::expected<std::uint32_t, std::string> parse_schedule_value(
    std::string_view text, std::string_view field_name, std::uint32_t lowest,
    std::uint32_t highest, const std::vector<std::string_view>& names, std::uint32_t first_name);

// The normalised text of a schedule that parses, else the text unchanged.
std::string normalize_schedule_text(std::string_view text);

// ASCII lower case (cron's names and shortcuts are ASCII).
std::string ascii_lower(std::string_view text);

}  // namespace quarn::cron
