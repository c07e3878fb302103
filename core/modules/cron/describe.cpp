/*
 * Builds an English sentence from a parsed schedule. schedule_field_shape first sorts the minute,
 * hour and day-of-month fields into a few shapes, using both the written text and the expanded
 * values. describe_schedule then takes one of two routes: a few fixed times are spelled out as
 * clock times, and everything else becomes a minute phrase with hour and day parts added. The
 * field texts and the value lists must come from the same schedule, with the values in ascending
 * order.
 */
#include "core/modules/cron/describe.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/text/fill.hpp"

namespace quarn::cron {

namespace {

using text::fill;

// Indexed by cron's day number, with Sunday as 0; a 7 would be out of range.
constexpr std::array<std::string_view, 7> day_names{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// The empty first entry lets month numbers 1 to 12 serve as indexes directly.
constexpr std::array<std::string_view, 13> month_names{
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

std::string two(std::uint32_t n) {
  return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

std::string clock(std::uint32_t hour, std::uint32_t minute) {
  return two(hour) + ":" + two(minute);
}

std::vector<std::string> decimal(const std::vector<std::uint32_t>& values) {
  std::vector<std::string> out;
  for (auto v : values) out.push_back(std::to_string(v));
  return out;
}

bool listable_hours(const FieldShape& h) {
  return h.kind == FieldShape::single || h.kind == FieldShape::range ||
         h.kind == FieldShape::list;
}

}  // namespace

// The last two digits are tested first because 11, 12 and 13 take "th": 21 gives "21st", but 111
// gives "111th".
std::string ordinal(std::uint64_t n) {
  const auto tail100 = n % 100;
  std::string suffix = "th";
  if (tail100 != 11 && tail100 != 12 && tail100 != 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// Puts commas between all but the last two items: three items give "1, 2 and 3", two give "1 and
// 2".
std::string join_phrases(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items.front();
  std::string out;
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " and " + items.back();
}

// Beyond eight values the written field is shorter than the list: "1-20/2" stands for ten values
// and is returned as it is.
std::string number_list_phrase(const std::vector<std::uint32_t>& values, const std::string& field) {
  if (values.size() <= 8) return join_phrases(decimal(values));
  return field;
}

FieldShape schedule_field_shape(const std::vector<std::string>& fields, int position,
                                const std::vector<std::uint32_t>& values) {
  const std::string& field = fields.at(static_cast<size_t>(position));
  FieldShape shape;
  if (field == "*") return shape;
  if (field.starts_with("*/")) {
    std::string_view digits = std::string_view(field).substr(2);
    std::uint32_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      if (n == 1) return shape;
      shape.kind = FieldShape::every_n;
      shape.n = n;
      return shape;
    }
  }
  if (values.size() == 1) {
    shape.kind = FieldShape::single;
    shape.n = values.front();
    return shape;
  }
  // The empty check also protects front() and back() below.
  if (field.find_first_of("/,") != std::string::npos || values.empty()) {
    shape.kind = FieldShape::list;
    return shape;
  }
  // Ascending values without gaps fill their span: "9-17" gives 9 values and 17 - 9 + 1 = 9. This
  // also works for names, such as a range of months.
  if (values.size() == values.back() - values.front() + 1) {
    shape.kind = FieldShape::range;
    shape.first = values.front();
    shape.last = values.back();
    return shape;
  }
  shape.kind = FieldShape::list;
  return shape;
}

std::string describe_schedule(const CronSchedule& s) {
  if (s.reboot) return "At reboot (when cron starts)";
  // Everything below indexes the five fields directly, so any other count yields an empty
  // description.
  if (s.fields.size() != 5) return "";
  const auto& f = s.fields;
  const FieldShape m = schedule_field_shape(f, 0, s.minutes);
  const FieldShape h = schedule_field_shape(f, 1, s.hours);
  const FieldShape d = schedule_field_shape(f, 2, s.days_of_month);

  const bool starred = f[2].front() == '*' || f[4].front() == '*';
  const bool every_weekday_either = !starred && s.days_of_week.size() == 7;
  // With neither day field starred cron runs on either kind of day, so a day of week that
  // covers the whole week makes the day of month irrelevant.
  const bool dom_restricted = f[2] != "*" && !every_weekday_either;
  const bool dow_restricted = f[4] != "*" && s.days_of_week.size() != 7;
  const bool month_restricted = f[3] != "*" && s.months.size() != 12;

  std::string dow_words;
  if (s.days_of_week == std::vector<std::uint32_t>{1, 2, 3, 4, 5}) {
    dow_words = "weekday";
  } else {
    std::vector<std::string> names;
    // Sunday is skipped here and added after the loop so that it closes the week: values 0, 1 and
    // 6 give "Monday, Saturday and Sunday".
    for (auto v : s.days_of_week)
      if (v != 0) names.emplace_back(day_names[v]);
    if (!s.days_of_week.empty() && s.days_of_week.front() == 0) names.emplace_back(day_names[0]);
    dow_words = join_phrases(names);
  }

  std::string dom_words;
  switch (d.kind) {
    case FieldShape::any:
      dom_words = "every day";
      break;
    case FieldShape::every_n:
      dom_words = "every " + ordinal(d.n) + " day";
      break;
    case FieldShape::single:
      dom_words = "the " + ordinal(d.n);
      break;
    case FieldShape::range:
      dom_words = "the " + ordinal(d.first) + " to the " + ordinal(d.last);
      break;
    case FieldShape::list:
      // Same limit as number_list_phrase, but with ordinals; longer lists fall back to the written
      // field.
      if (s.days_of_month.size() <= 8) {
        std::vector<std::string> ords;
        for (auto v : s.days_of_month) ords.push_back(ordinal(v));
        dom_words = "the " + join_phrases(ords);
      } else {
        dom_words = "days " + f[2];
      }
      break;
  }

  std::vector<std::string> month_list_items;
  for (auto v : s.months) month_list_items.emplace_back(month_names[v]);
  const std::string month_list = join_phrases(month_list_items);
  const std::string month_phrase = month_restricted ? "of " + month_list : "of each month";

  const bool minutes_listable =
      m.kind == FieldShape::single || (m.kind == FieldShape::list && s.minutes.size() < 4);
  // Clock times are spelled out for at most six combinations. "0,30 1-3 * * *" gives 2 * 3 = 6
  // times and is listed; with hours 1-4 it would be 8 and takes the phrase route below.
  if (minutes_listable && listable_hours(h) && s.hours.size() * s.minutes.size() <= 6) {
    std::vector<std::string> times;
    for (auto hour : s.hours)
      for (auto minute : s.minutes) times.push_back(clock(hour, minute));
    const std::string at = "at " + join_phrases(times);
    if (dom_restricted && dow_restricted) {
      if (starred)
        return fill("On {} {}, only when it is a {}, {}", dom_words, month_phrase, dow_words, at);
      return fill("On {} {} and every {} {}", dom_words, month_phrase, dow_words, at);
    }
    if (dom_restricted) {
      // One day in one month is a yearly date: "0 0 25 12 *" gives "Every year on December 25th at
      // 00:00".
      if (d.kind == FieldShape::single && month_restricted && s.months.size() == 1)
        return fill("Every year on {} {} {}", month_names[s.months.front()], ordinal(d.n), at);
      return fill("On {} {} {}", dom_words, month_phrase, at);
    }
    if (dow_restricted)
      return fill("Every {}{} {}", dow_words, month_restricted ? " in " + month_list : "", at);
    if (month_restricted) return fill("Every day in {} {}", month_list, at);
    return "Every day " + at;
  }

  std::string hour_suffix;
  switch (h.kind) {
    case FieldShape::any:
      break;
    case FieldShape::every_n:
      hour_suffix = " during every " + ordinal(h.n) + " hour";
      break;
    case FieldShape::single:
      hour_suffix = fill(" between {} and {}", clock(h.n, 0), clock(h.n, 59));
      break;
    case FieldShape::range:
      // The last hour counts in full, so "9-17" ends at 17:59, not at 17:00.
      hour_suffix = fill(" between {} and {}", clock(h.first, 0), clock(h.last, 59));
      break;
    case FieldShape::list:
      hour_suffix = " during hours " + number_list_phrase(s.hours, f[1]);
      break;
  }

  // The first three branches append hour_suffix; the others word the hours themselves, because
  // "minute 5 past" needs an hour after it. The final branch takes what is left, such as "At
  // minutes 0 and 30 past hours 1, 2, 3 and 4".
  std::string phrase;
  if (m.kind == FieldShape::any) {
    phrase = "Every minute" + hour_suffix;
  } else if (m.kind == FieldShape::every_n) {
    phrase = fill("Every {} minutes{}", m.n, hour_suffix);
  } else if (m.kind == FieldShape::range) {
    phrase = fill("Every minute from :{} to :{}{}", two(m.first), two(m.last),
                  hour_suffix.empty() ? " of every hour" : hour_suffix);
  } else if (m.kind == FieldShape::single && h.kind == FieldShape::any) {
    phrase = fill("Every hour at minute {}", m.n);
  } else if (m.kind == FieldShape::single && h.kind == FieldShape::every_n) {
    phrase = fill("Every {} hours at minute {}", h.n, m.n);
  } else {
    std::string hour_words;
    if (h.kind == FieldShape::any)
      hour_words = "every hour";
    else if (h.kind == FieldShape::every_n)
      hour_words = "every " + ordinal(h.n) + " hour";
    else
      hour_words = "hours " + number_list_phrase(s.hours, f[1]);
    phrase = fill("At {} {} past {}", s.minutes.size() == 1 ? "minute" : "minutes",
                  number_list_phrase(s.minutes, f[0]), hour_words);
  }

  if (dom_restricted && dow_restricted) {
    if (starred)
      return phrase + fill(" on {} {}, only when it is a {}", dom_words, month_phrase, dow_words);
    return phrase + fill(" on {} {} and every {}", dom_words, month_phrase, dow_words);
  }
  if (dom_restricted) return phrase + fill(" on {} {}", dom_words, month_phrase);
  if (dow_restricted) {
    // "weekday" is a singular made for "Every weekday" and needs its plural here; day names are
    // used unchanged.
    phrase += dow_words == "weekday" ? " on weekdays" : " on " + dow_words;
    if (month_restricted) phrase += " in " + month_list;
    return phrase;
  }
  if (month_restricted) return phrase + " in " + month_list;
  return phrase;
}

}  // namespace quarn::cron
