/*
 * Walks text that may hold ill-formed UTF-8. utf8_step measures the sequence at a position, giving
 * a positive length when it is valid and a negative one when not; a walk that goes on past a bad
 * subpart advances by the absolute value. decode_at checks nothing itself, so it may be called
 * only with a positive length from utf8_step at the same position. The functions that replace,
 * test, trim and cut text build on this pair.
 */
#include "core/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quarn::text {
namespace {

// Length of the valid UTF-8 sequence at s[i], or the length of the maximal subpart of an
// ill-formed one as a negative number (at least -1), following the Unicode well-formed byte table.
int utf8_step(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
    // be a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // Likewise, 90 keeps out overlong forms after F0, and 8F stops F4 at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char x = b(i + k);
    // The k bytes before the failing one form the subpart: E2 82 41 gives -2, and 41 is then read
    // afresh as a character.
    if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return -k;
  }
  return need + 1;
}

char32_t decode_at(std::string_view s, size_t i, int len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

}  // namespace

std::string lossy_utf8_text(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  bool copied = false;
  while (i < bytes.size()) {
    int n = utf8_step(bytes, i);
    if (n > 0) {
      if (copied) out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // out stays empty until the first bad subpart, when the valid prefix is copied into it; from
    // then on valid sequences are appended too.
    if (!copied) {
      out.assign(bytes.substr(0, i));
      copied = true;
    }
    out += "\xEF\xBF\xBD";
    i += static_cast<size_t>(-n);
  }
  return copied ? out : std::string(bytes);
}

bool valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Most output is ASCII: eight bytes below 0x80 are passed over at once.
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        // i is at the start of a sequence here, and eight ASCII bytes are eight whole sequences,
        // so it is at a start again after the jump.
        i += 8;
        continue;
      }
    }
    int n = utf8_step(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    int n = utf8_step(text, i);
    if (n > 0) {
      out += decode_at(text, i, n);
      i += static_cast<size_t>(n);
    } else {
      out += U'\uFFFD';
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    int n = utf8_step(text, start);
    if (n <= 0 || !is_unicode_space(decode_at(text, start, n))) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to where the last character should begin.
    size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    int n = utf8_step(text, p);
    // The sequence must reach exactly to end; otherwise a space followed by a stray continuation
    // byte would be cut off together with that byte.
    if (n <= 0 || p + n != end || !is_unicode_space(decode_at(text, p, n))) break;
    end = p;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const int n = utf8_step(text, i);
    const size_t length = static_cast<size_t>(n > 0 ? n : -n);
    if (n > 0 && is_unicode_space(decode_at(text, i, n))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      // At the next space of a run start equals i, so the test above adds no empty word.
      start = i + length;
    }
    i += length;
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

std::string first_nonempty_line(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // When nl is npos, this takes all the text that is left.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto trimmed = trim_unicode(line);
    if (!trimmed.empty()) return std::string(trimmed);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

}  // namespace quarn::text
