/*
 * Decodes base64 in groups of four characters; the UTF-8 helpers clean and trim the input first
 * and then make the decoded bytes valid text.
 */
#include "core/text/base64_text.hpp"

#include "core/text/utf8.hpp"

namespace quarn::text {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_text(std::string_view text) {
  std::string valid = lossy_utf8_text(text);
  std::string_view trimmed = trim_unicode(valid);
  if (trimmed.size() % 4 != 0) return {};
  std::string bytes;
  for (size_t i = 0; i < trimmed.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = trimmed[i + k];
      if (c == '=') {
        // Padding fits only at the third or fourth place of the last group: "QQ==" gives the one
        // byte "A", while "Q===" gives the empty text.
        if (i + 4 != trimmed.size() || k < 2) return {};
        v[k] = 0;
        ++padding;
      } else {
        // Once padding has begun, a further digit as in "QQ=A" refuses the whole text.
        if (padding > 0) return {};
        v[k] = base64_value(c);
        if (v[k] < 0) return {};
      }
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes += static_cast<char>((triple >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((triple >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(triple & 0xFF);
  }
  return lossy_utf8_text(bytes);
}

}  // namespace quarn::text
