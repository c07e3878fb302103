/*
 * Converts between cron expressions, the editor's simple schedule choices and their JSON form.
 * Detection parses the expression first and then tries the narrow shapes in order, falling back to
 * custom, which carries the expression itself. Writing goes the other way and yields one normal
 * spelling, so a round trip can change the text but not the times. The JSON writer and reader
 * share one table of kind names and use the same fields for each kind, so a change to a kind has
 * to be made in both.
 */
#include "core/modules/cron/simple_schedule.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json/fields.hpp"
#include "core/modules/cron/schedule.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

std::optional<std::uint32_t> plain_number(std::string_view field) {
  // The digit test turns away lists, ranges, steps and "*", so "0,30" is no plain number. Leading
  // zeros pass: "05" gives 5.
  if (field.empty() || !std::ranges::all_of(field, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A run of digits too large for 32 bits, such as "4294967296", ends here with no value instead
  // of wrapping.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

SimpleSchedule custom(std::string expression) {
  SimpleSchedule s;
  s.kind = SimpleSchedule::custom;
  s.expression = std::move(expression);
  return s;
}

// Both tables must keep the order of SimpleSchedule::Kind: the kind is used as an index into them,
// and a position found in kind_names is cast back to a kind.
constexpr std::array<std::string_view, 7> kind_names{
    "everyMinutes", "hourly", "daily", "weekly", "monthly", "reboot", "custom"};
constexpr std::array<std::string_view, 7> variant_names{
    "EveryMinutes", "Hourly", "Daily", "Weekly", "Monthly", "Reboot", "Custom"};

}  // namespace

SimpleSchedule detect_simple_schedule(std::string_view expression) {
  auto parsed = parse_schedule(expression);
  // Text that does not parse is kept exactly as given, so nothing the user typed is lost.
  if (!parsed) return custom(std::string(expression));
  if (parsed->reboot) return SimpleSchedule{.kind = SimpleSchedule::reboot};
  const auto& f = parsed->fields;
  if (f[1] == "*" && f[2] == "*" && f[3] == "*" && f[4] == "*") {
    if (f[0] == "*") return SimpleSchedule{.kind = SimpleSchedule::every_minutes, .n = 1};
    if (f[0].starts_with("*/")) {
      auto n = plain_number(std::string_view(f[0]).substr(2));
      if (n && *n >= 1 && *n <= 59)
        return SimpleSchedule{.kind = SimpleSchedule::every_minutes, .n = *n};
    }
    if (auto minute = plain_number(f[0]))
      return SimpleSchedule{.kind = SimpleSchedule::hourly, .minute = *minute};
  }
  auto minute = plain_number(f[0]);
  auto hour = plain_number(f[1]);
  if (minute && hour && f[3] == "*") {
    if (f[2] == "*" && f[4] == "*")
      return SimpleSchedule{.kind = SimpleSchedule::daily, .minute = *minute, .hour = *hour};
    // A day-of-week of "*" has already returned as daily, so this field names days. A step in it
    // stays custom. For "30 6 * * 1,3" the result is minute 30, hour 6 and the days as the parser
    // read them.
    if (f[2] == "*" && f[4].find('/') == std::string::npos)
      return SimpleSchedule{.kind = SimpleSchedule::weekly,
                            .minute = *minute,
                            .hour = *hour,
                            .days = parsed->days_of_week};
    // Only a single day of the month fits: "0 3 15 * *" gives day 15, while "0 3 1,15 * *" falls
    // through to custom.
    if (f[2] != "*" && f[4] == "*")
      if (auto day = plain_number(f[2]))
        return SimpleSchedule{
            .kind = SimpleSchedule::monthly, .minute = *minute, .hour = *hour, .day = *day};
  }
  return custom(parsed->expression);
}

std::string simple_schedule_to_expression(const SimpleSchedule& s) {
  const auto num = [](std::uint32_t v) { return std::to_string(v); };
  switch (s.kind) {
    case SimpleSchedule::every_minutes:
      return s.n >= 2 ? "*/" + num(s.n) + " * * * *" : "* * * * *";
    case SimpleSchedule::hourly:
      return num(s.minute) + " * * * *";
    case SimpleSchedule::daily:
      return num(s.minute) + " " + num(s.hour) + " * * *";
    case SimpleSchedule::weekly: {
      // Works on a copy, as unique drops only neighbouring repeats and so needs sorted days: 5, 1,
      // 5 becomes "1,5".
      auto days = s.days;
      std::ranges::sort(days);
      auto repeats = std::ranges::unique(days);
      days.erase(repeats.begin(), repeats.end());
      std::string list;
      for (auto d : days) list += (list.empty() ? "" : ",") + num(d);
      return num(s.minute) + " " + num(s.hour) + " * * " + list;
    }
    case SimpleSchedule::monthly:
      return num(s.minute) + " " + num(s.hour) + " " + num(s.day) + " * *";
    case SimpleSchedule::reboot:
      return "@reboot";
    case SimpleSchedule::custom:
      break;
  }
  // The std::string is built within this statement, while the temporary text being trimmed is
  // still alive.
  return std::string(text::trim_unicode(text::lossy_utf8_text(s.expression)));
}

json::Document simple_schedule_to_json(const SimpleSchedule& s) {
  json::Document out = json::Document::object();
  out["kind"] = kind_names[s.kind];
  // Writes only the fields the kind uses, so the defaults of the others never reach the reply.
  switch (s.kind) {
    case SimpleSchedule::every_minutes:
      out["n"] = s.n;
      break;
    case SimpleSchedule::hourly:
      out["minute"] = s.minute;
      break;
    case SimpleSchedule::daily:
      out["hour"] = s.hour;
      out["minute"] = s.minute;
      break;
    case SimpleSchedule::weekly:
      out["days"] = s.days;
      out["hour"] = s.hour;
      out["minute"] = s.minute;
      break;
    case SimpleSchedule::monthly:
      out["day"] = s.day;
      out["hour"] = s.hour;
      out["minute"] = s.minute;
      break;
    case SimpleSchedule::reboot:
      break;
    case SimpleSchedule::custom:
      out["expression"] = s.expression;
      break;
  }
  return out;
}

std::expected<SimpleSchedule, std::string> simple_schedule_from_json(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum SimpleSchedule"));
  auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected(json::missing_field("kind"));
  if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "variant identifier"));
  const std::string kind = tag->get<std::string>();
  // The match is exact and case-sensitive: "daily" is known, "Daily" is not.
  auto found = std::ranges::find(kind_names, kind);
  if (found == kind_names.end())
    return std::unexpected(json::unknown_variant(kind, kind_names));
  SimpleSchedule s;
  s.kind = static_cast<SimpleSchedule::Kind>(found - kind_names.begin());
  std::string type_name = "struct variant SimpleSchedule::" + std::string(variant_names[s.kind]);
  json::RecordReader reader(type_name);
  std::string ignored_kind;
  // The kind was already read above, so here it is bound to a variable nobody uses afterwards.
  reader.field("kind", ignored_kind);
  auto bind_u32 = [&](std::string_view key, std::uint32_t& member) {
    reader.required(key, member);
  };
  // These calls only bind keys to members of `s`; the values arrive in reader.read below, so every
  // binding must come before it.
  switch (s.kind) {
    case SimpleSchedule::every_minutes:
      bind_u32("n", s.n);
      break;
    case SimpleSchedule::hourly:
      bind_u32("minute", s.minute);
      break;
    case SimpleSchedule::daily:
      bind_u32("hour", s.hour);
      bind_u32("minute", s.minute);
      break;
    case SimpleSchedule::weekly:
      reader.required("days", s.days);
      bind_u32("hour", s.hour);
      bind_u32("minute", s.minute);
      break;
    case SimpleSchedule::monthly:
      bind_u32("day", s.day);
      bind_u32("hour", s.hour);
      bind_u32("minute", s.minute);
      break;
    case SimpleSchedule::reboot:
      break;
    case SimpleSchedule::custom:
      reader.required("expression", s.expression);
      break;
  }
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return s;
}

}  // namespace quarn::cron
