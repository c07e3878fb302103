/*
 * Cuts command output into fields and reads numbers from them. Malformed text gives an empty
 * optional, not an exception. The fields and words are views into the caller's text, which must
 * outlive them.
 */
#include "core/modules/processes/fields.hpp"

#include <charconv>
#include <limits>

namespace quarn::processes {

namespace {
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// With n = 2, " 12  root a b " gives the fields "12" and "root" and the rest "a b ". A line of
// exactly n fields is accepted with an empty rest.
std::optional<LeadingFields> split_leading_fields(std::string_view line, std::size_t n) {
  LeadingFields out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < n; ++k) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return std::nullopt;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    out.fields.push_back(line.substr(start, i - start));
  }
  while (i < line.size() && is_blank(line[i])) ++i;
  out.rest = line.substr(i);
  return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before the multiplication, so that value * 10 + 9 can't wrap around in the unsigned
    // type.
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (value > max + 1) return std::nullopt;
    // The minimum's magnitude is 2^63, one more than the largest int64, so it can't be made by
    // negating a positive int64 and is answered directly.
    return value == max + 1 ? std::numeric_limits<std::int64_t>::min()
                            : -static_cast<std::int64_t>(value);
  }
  if (value > max) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<double> parse_f64(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // Otherwise "+-5" would read as -5, because from_chars takes a "-" itself.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // An exponent beyond the double range reads as infinity or zero, as strtod gives it.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Blanks at the end of the text leave an empty stretch, which is not a word.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace quarn::processes
