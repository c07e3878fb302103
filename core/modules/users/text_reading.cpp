/*
 * Turns decimal text into integers and cuts text into pieces without copying it. The number
 * readers settle the sign first and then share one digit loop, which gives up at the first foreign
 * character or at the first digit that would pass the limit. The splitters return views into the
 * caller's text, so that text must outlive them.
 */
#include "core/modules/users/text_reading.hpp"

#include <limits>

namespace quarn::users {

namespace {

// `max` must be at least 9, or `max - d` could wrap. Testing before the multiplication keeps
// `value` within `max`: with a limit of 4294967295 and 429496729 read so far, a 5 is accepted and
// a 6 refused.
std::optional<std::uint64_t> read_magnitude(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

template <class T>
std::optional<T> read_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  auto magnitude = read_magnitude(text, negative ? max + 1 : max);
  if (!magnitude) return std::nullopt;
  if (negative) {
    // The lowest value has no positive counterpart in T (2147483648 does not fit 32 signed bits),
    // so it is returned directly rather than by negation.
    if (*magnitude == max + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<std::int64_t>(*magnitude));
  }
  return static_cast<T>(*magnitude);
}

}  // namespace

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto value = read_magnitude(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> read_i64(std::string_view text) {
  return read_signed<std::int64_t>(text);
}

std::optional<std::int32_t> read_i32(std::string_view text) {
  return read_signed<std::int32_t>(text);
}

// Never returns an empty list: empty text gives one empty piece, and "a," split at the comma gives
// "a" and "".
std::vector<std::string_view> split_keep(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    const bool continuation = (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    // Only a byte that starts a character is counted, so the loop stops where the next character
    // would begin: "aéb" with a count of 2 keeps three bytes.
    if (!continuation && seen++ == count) break;
  }
  return text.substr(0, at);
}

std::vector<std::string_view> split_words(std::string_view text, char separator) {
  std::vector<std::string_view> words;
  for (auto piece : split_keep(text, separator))
    if (!piece.empty()) words.push_back(piece);
  return words;
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  for (const auto& item : list)
    if (item == text) return true;
  return false;
}

}  // namespace quarn::users
