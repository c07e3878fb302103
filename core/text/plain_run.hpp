#pragma once
// Passing over plain runs of text eight bytes at a time, for writers that quote text.
#include <cstdint>
#include <cstring>

namespace quarn::text {

// True when each of the eight bytes at `at` is printable ASCII (0x20 to 0x7F) other than `quote`
// and the backslash: bytes that go into a quoted string as they are. Most text is such runs.
inline bool plain_quoted_word(const char* at, char quote) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  constexpr std::uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
  const std::uint64_t quotes = word ^ (ones * static_cast<unsigned char>(quote));
  const std::uint64_t backslashes = word ^ (ones * '\\');
  // Each term has a byte's high bit set when some byte of the word is below 0x20, the quote, a
  // backslash, or 0x80 and above (exact for whether there is one, which is all that is asked).
  const std::uint64_t control = (word - ones * 0x20) & ~word;
  const std::uint64_t quote_bytes = (quotes - ones) & ~quotes;
  const std::uint64_t backslash_bytes = (backslashes - ones) & ~backslashes;
  return ((control | quote_bytes | backslash_bytes | word) & high) == 0;
}

}  // namespace quarn::text
