/*
 * Parses cron expressions into ascending value lists, or into a sentence that says what is wrong.
 * parse_schedule cleans and trims the text, then handles an "@" shortcut or passes five fields to
 * parse_five. That function runs each field through parse_schedule_field, which splits lists,
 * steps and ranges and leaves single values to parse_schedule_value. The first error ends the
 * parse and is handed up unchanged. The bounds and names come from the field_specs table, whose
 * order is the order of the fields in the text.
 */
#include "core/modules/cron/schedule.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

using text::fill;

// The bounds are inclusive. A name's value is its index in names plus first_name, so "mar", at
// index 2, is month 3.
struct FieldSpec {
  std::string_view name;
  std::uint32_t lowest;
  std::uint32_t highest;
  std::vector<std::string_view> names;
  std::uint32_t first_name;
};

// The order must match the lists array in parse_five. Day of week goes up to 7 because Sunday may
// be written as 0 or 7.
const std::array<FieldSpec, 5>& field_specs() {
  static const std::array<FieldSpec, 5> specs{{
      {"minute", 0, 59, {}, 0},
      {"hour", 0, 23, {}, 0},
      {"day of month", 1, 31, {}, 0},
      {"month", 1, 12,
       {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}, 1},
      {"day of week", 0, 7, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}, 0},
  }};
  return specs;
}

struct Shortcut {
  std::string_view name;
  std::string_view expression;
};

// Each expression here must pass parse_five, because parse_schedule uses that result without
// checking it.
constexpr std::array<Shortcut, 7> shortcuts{{
    {"@yearly", "0 0 1 1 *"},
    {"@annually", "0 0 1 1 *"},
    {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},
    {"@daily", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
}};

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Gives none for an empty text, for a character that is not a digit and for a number above 32
// bits.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces, so "1,,2" gives three and an empty text gives one. The callers depend on
// this to report an empty entry or a range with a missing end.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Runs of spaces and tabs count as one separator, and no piece is ever empty. parse_five relies on
// that when it looks at the first character of a field.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

std::expected<CronSchedule, std::string> parse_five(std::string_view text) {
  auto pieces = split_blanks(text);
  if (pieces.size() != 5)
    return std::unexpected(fill(
        "A schedule needs 5 fields (minute, hour, day of month, month, day of week); found {}.",
        pieces.size()));
  CronSchedule schedule;
  std::vector<std::uint32_t>* lists[] = {&schedule.minutes, &schedule.hours,
                                         &schedule.days_of_month, &schedule.months,
                                         &schedule.days_of_week};
  for (size_t i = 0; i < 5; ++i) {
    const auto& spec = field_specs()[i];
    auto values = parse_schedule_field(pieces[i], spec.name, spec.lowest, spec.highest,
                                       spec.names, spec.first_name);
    if (!values) return std::unexpected(values.error());
    *lists[i] = std::move(*values);
  }
  for (auto& day : schedule.days_of_week)
    if (day == 7) day = 0;
  // Turning 7 into 0 can break the order and create repeats, while lookups need a sorted list.
  // "5-7" became 5, 6, 0 and is sorted to 0, 5, 6; "0,7" shrinks to a single 0.
  std::ranges::sort(schedule.days_of_week);
  auto repeats = std::ranges::unique(schedule.days_of_week);
  schedule.days_of_week.erase(repeats.begin(), repeats.end());
  // Joining the pieces with single blanks gives the normalised text, while fields keeps each piece
  // as written.
  for (auto piece : pieces) {
    if (!schedule.expression.empty()) schedule.expression += ' ';
    schedule.expression += piece;
    schedule.fields.emplace_back(piece);
  }
  schedule.dom_star = schedule.fields[2].front() == '*';
  schedule.dow_star = schedule.fields[4].front() == '*';
  return schedule;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::expected<std::uint32_t, std::string> parse_schedule_value(
    std::string_view text, std::string_view field_name, std::uint32_t lowest,
    std::uint32_t highest, const std::vector<std::string_view>& names, std::uint32_t first_name) {
  if (all_digits(text)) {
    auto value = read_u32(text);
    // The digits may exceed 32 bits. The message then quotes the text itself, as there is no
    // number to show.
    if (!value)
      return std::unexpected(
          fill("{} is out of range for {} ({}-{}).", text, field_name, lowest, highest));
    if (*value < lowest || *value > highest)
      return std::unexpected(
          fill("{} is out of range for {} ({}-{}).", *value, field_name, lowest, highest));
    return *value;
  }
  if (!names.empty()) {
    // Names match in any letter case but only in full: "MON" is accepted, "monday" is not.
    const std::string lower = ascii_lower(text);
    for (size_t i = 0; i < names.size(); ++i)
      if (lower == names[i]) return static_cast<std::uint32_t>(i) + first_name;
  }
  return std::unexpected(fill("\"{}\" is not a valid {} value.", text, field_name));
}

// Expands each comma entry into its values, then sorts and removes repeats, so overlapping entries
// are fine: "1-3,2" gives 1, 2, 3. A successful result holds at least one value, which the search
// for run times relies on.
std::expected<std::vector<std::uint32_t>, std::string> parse_schedule_field(
    std::string_view text, std::string_view field_name, std::uint32_t lowest,
    std::uint32_t highest, const std::vector<std::string_view>& names, std::uint32_t first_name) {
  // A star or an open step in day of week stops at 6, since 7 would be Sunday a second time. An
  // explicit 7 is still checked against highest and accepted.
  const std::uint32_t top = field_name == "day of week" ? 6 : highest;
  std::vector<std::uint32_t> values;
  auto entries = split(text, ',');
  for (auto entry : entries)
    if (entry.empty()) return std::unexpected(fill("Empty entry in the {} field.", field_name));
  for (auto entry : entries) {
    auto parts = split(entry, '/');
    if (parts.size() > 2) return std::unexpected(fill("Too many \"/\" in the {} field.", field_name));
    // Held in 64 bits so that the addition in the loop below cannot wrap. "1/4294967295" steps
    // from 1 to 4294967296 and ends, whereas 32 bits would wrap to 0 and go on.
    std::uint64_t step = 1;
    if (parts.size() == 2) {
      auto read = all_digits(parts[1]) ? read_u32(parts[1]) : std::nullopt;
      if (!read || *read == 0)
        return std::unexpected(fill("\"{}\" is not a valid step for {}.", parts[1], field_name));
      step = *read;
    }
    const std::string_view range = parts[0];
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (range == "*") {
      start = lowest;
      end = top;
    } else if (range.find('-') != std::string_view::npos) {
      auto ends = split(range, '-');
      if (ends.size() != 2 || ends[0].empty() || ends[1].empty())
        return std::unexpected(fill("\"{}\" is not a valid range for {}.", range, field_name));
      auto first = parse_schedule_value(ends[0], field_name, lowest, highest, names, first_name);
      if (!first) return std::unexpected(first.error());
      auto last = parse_schedule_value(ends[1], field_name, lowest, highest, names, first_name);
      if (!last) return std::unexpected(last.error());
      // A range does not wrap around, so "fri-mon" (5 to 1) is refused here.
      if (*first > *last)
        return std::unexpected(fill("The range {} in {} goes backwards.", range, field_name));
      start = *first;
      end = *last;
    } else {
      auto value = parse_schedule_value(range, field_name, lowest, highest, names, first_name);
      if (!value) return std::unexpected(value.error());
      start = *value;
      // A single value with a step runs on to the top of the field: "5/15" in minutes gives 5, 20,
      // 35, 50. The max keeps "7/2" in day of week from ending before it starts.
      end = parts.size() == 2 ? std::max<std::uint64_t>(*value, top) : *value;
    }
    for (std::uint64_t v = start; v <= end; v += step) values.push_back(static_cast<std::uint32_t>(v));
  }
  std::ranges::sort(values);
  auto repeats = std::ranges::unique(values);
  values.erase(repeats.begin(), repeats.end());
  return values;
}

std::expected<CronSchedule, std::string> parse_schedule(std::string_view text) {
  const std::string valid = text::lossy_utf8_text(text);
  // A view into valid, which therefore has to live until parsing is done. The schedule itself
  // holds its own strings.
  const std::string_view trimmed = text::trim_unicode(valid);
  if (trimmed.empty()) return std::unexpected(std::string("The schedule is empty."));
  if (trimmed.front() != '@') return parse_five(trimmed);
  const std::string lower = ascii_lower(trimmed);
  // There is no time to compute for this one: the value lists and fields stay empty, and callers
  // must look at reboot first.
  if (lower == "@reboot") {
    CronSchedule schedule;
    schedule.expression = "@reboot";
    schedule.reboot = true;
    schedule.dom_star = true;
    schedule.dow_star = true;
    return schedule;
  }
  for (const auto& shortcut : shortcuts) {
    if (lower != shortcut.name) continue;
    auto schedule = parse_five(shortcut.expression);
    // Replaces the expanded text, so "@Daily" is normalised to "@daily". The value lists and
    // fields still come from "0 0 * * *".
    schedule->expression = std::string(shortcut.name);
    return schedule;
  }
  return std::unexpected(fill(
      "Unknown shortcut {}. Use @reboot, @hourly, @daily, @weekly, @monthly or @yearly.", trimmed));
}

std::string normalize_schedule_text(std::string_view text) {
  auto schedule = parse_schedule(text);
  if (!schedule) return std::string(text);
  return schedule->expression;
}

}  // namespace quarn::cron
