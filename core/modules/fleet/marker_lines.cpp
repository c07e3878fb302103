/*
 * Splits script output into words and reads whole words as numbers through std::from_chars, which
 * ignores the locale.
 */
#include "core/modules/fleet/marker_lines.hpp"

#include <charconv>

namespace quarn::fleet {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// std::from_chars refuses a leading plus sign, so one is dropped. "+5" becomes "5", while "+-5"
// stays as it is and fails to parse.
std::string_view without_plus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

template <class T>
std::optional<T> parse_whole(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping early counts as failure, so "12kB" gives nothing rather than 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  // The words are views into the text, which must outlive them.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<double> parse_real(std::string_view text) {
  return parse_whole<double>(without_plus(text));
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  return parse_whole<std::uint32_t>(without_plus(text));
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  return parse_whole<std::int64_t>(without_plus(text));
}

}  // namespace quarn::fleet
