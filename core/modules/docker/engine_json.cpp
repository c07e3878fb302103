/*
 * Turns engine output into JSON objects and those into plain texts, counts and times. Parsing runs
 * with exceptions off, so malformed text becomes a skipped entry or an empty answer. Objects from
 * parse_json_lines are read through member, on which the keyed readers build, so an absent key and
 * a null both read as an empty text. relative_time_ago takes numbers itself and hands texts to
 * parse_rfc3339. No mutable state is shared between calls.
 */
#include "core/modules/docker/engine_json.hpp"

#include <limits>

#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so that a leap day is the last day
  // of its year. 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306: 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: January of
  // year 0 has y = -1, which gives era -1 and year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // The bounds are checked before any character is read. On a bad character `out` keeps a partial
  // number, so callers must not use it after false.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_signed_count(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches the lowest value too.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checks before multiplying, since signed overflow is undefined. With value
    // -922337203685477580, digit 8 passes and reaches the lowest value exactly, while digit 9
    // makes the limit -922337203685477579 and is refused.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so 9223372036854775808 is accepted only with a
    // minus sign.
    if (value == lowest) return std::nullopt;
    value = -value;
  }
  return value;
}

std::vector<json::Value> parse_json_lines(std::string_view text) {
  std::vector<json::Value> objects;
  for (const std::string_view line : split_lines(text)) {
    if (line.empty() || line.front() != '{') continue;
    // The parser allows white space after the value; anything else fails it.
    json::Value value = json::Value::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    objects.push_back(std::move(value));
  }
  // The array form is tried only when no line gave an object; a listing that is truly empty falls
  // through to the same empty answer.
  if (!objects.empty()) return objects;
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty() || trimmed.front() != '[') return objects;
  json::Value array = json::Value::parse(trimmed, nullptr, false);
  if (array.is_discarded() || !array.is_array()) return objects;
  for (auto& element : array)
    if (element.is_object()) objects.push_back(std::move(element));
  return objects;
}

std::string json_text(const json::Value* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return value->dump();
  if (value->is_string()) return value->get<std::string>();
  std::string out;
  if (value->is_array()) {
    for (const auto& element : *value) {
      std::string part = json_text(&element);
      // Arrays drop empty parts but objects keep them: ["a",null,"b"] gives "a,b", while
      // {"x":null} gives "x=".
      if (part.empty()) continue;
      if (!out.empty()) out += ',';
      out += part;
    }
    return out;
  }
  for (const auto& [key, inner] : value->items()) {
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    out += json_text(&inner);
  }
  return out;
}

// The pointer refers into `object`, so it must not be used after that value is destroyed or the
// member removed.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string json_text(const json::Value& object, std::string_view key) {
  return json_text(member(object, key));
}

const json::Value& object_at(const json::Value& object, std::string_view key) {
  // Static, so that the reference handed out for a missing section stays valid after the call.
  static const json::Value empty = json::Value::object();
  const json::Value* found = member(object, key);
  return found != nullptr && found->is_object() ? *found : empty;
}

std::string first_json_text(const json::Value& object, std::string_view first,
                            std::string_view second) {
  std::string text = json_text(object, first);
  // A first key that is present but null or empty also falls through to the second.
  if (!text.empty()) return text;
  return json_text(object, second);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes before the fixed positions are indexed: 20 characters is the shortest
  // form, as in "1970-01-01T00:00:00Z".
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second))
    return std::nullopt;
  static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month range is tested before it indexes the table. Second 60 is let through for leap
  // seconds and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t first = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A fraction is skipped, not rounded, but a dot must be followed by at least one digit.
    if (at == first) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh = 0, om = 0;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !digits(t, at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted at the end to reach UTC: 01:00:00+01:00 on 1970-01-01 is 3600 -
    // 3600 = 0.
    offset = (oh * 3600 + om * 60) * (t[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second - offset;
}

std::string relative_time_ago(const json::Value* value, std::int64_t now) {
  if (value == nullptr) return {};
  std::int64_t when = 0;
  if (value->is_number_integer()) {
    // Unsigned numbers are integers here too; those above the signed maximum are clamped, as a
    // plain cast would turn them negative.
    when = value->is_number_unsigned()
               ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                     value->get<std::uint64_t>(),
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
               : value->get<std::int64_t>();
  } else if (value->is_number_float()) {
    const double d = value->get<double>();
    // Only NaN differs from itself. It and values beyond the 64-bit range must be caught first,
    // because converting them to an integer is undefined.
    if (d != d) return {};
    if (d >= 9.2e18)
      when = std::numeric_limits<std::int64_t>::max();
    else if (d <= -9.2e18)
      when = std::numeric_limits<std::int64_t>::min();
    else
      when = static_cast<std::int64_t>(d);
  } else if (value->is_string()) {
    auto parsed = parse_rfc3339(value->get_ref<const std::string&>());
    if (!parsed) return {};
    when = *parsed;
  } else {
    return {};
  }
  // This also blanks a year 1 time stamp, whose seconds are negative. With `when` positive, the
  // subtraction below cannot overflow.
  if (when <= 0) return {};
  // A time ahead of `now`, as when the two clocks differ, reads as "0 seconds ago".
  const std::int64_t diff = now > when ? now - when : 0;
  std::int64_t count = diff;
  std::string_view unit = "second";
  if (diff < 60) {
  } else if (diff < 3600) {
    count = diff / 60, unit = "minute";
  } else if (diff < 86400) {
    count = diff / 3600, unit = "hour";
  } else if (diff < 2592000) {
    // A month is taken as 30 days and a year as 365, so 364 days reads as "12 months ago".
    count = diff / 86400, unit = "day";
  } else if (diff < 31536000) {
    count = diff / 2592000, unit = "month";
  } else {
    count = diff / 31536000, unit = "year";
  }
  std::string out = std::to_string(count);
  out += ' ';
  out += unit;
  if (count != 1) out += 's';
  out += " ago";
  return out;
}

std::optional<std::string> compose_label_value(std::string_view labels, std::string_view key) {
  std::string prefix(key);
  prefix += '=';
  std::size_t start = 0;
  while (true) {
    std::size_t end = labels.find(',', start);
    std::string_view piece =
        labels.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The "=" in the prefix makes the whole key match: looking for "a" in "aa=1,a=2" gives "2".
    // Pieces end at each comma, so a value that holds one is cut there.
    if (piece.starts_with(prefix)) {
      std::string_view rest = piece.substr(prefix.size());
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace quarn::docker
