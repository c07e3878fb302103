/*
 * Decodes base64 strictly, in groups of four characters that each give three bytes, less one for
 * each padding character. The text form repairs its input to valid UTF-8 before trimming it and
 * repairs the decoded bytes again, so its caller cannot tell invalid base64 from empty text.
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

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding fits only the last two places of the final group: "QQ==" gives "A", but "Q==="
        // is refused.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++padding;
      } else {
        // Once padding has begun, no digit may follow: "QQ=A" is refused.
        if (padding > 0) return std::nullopt;
        v[k] = base64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes += static_cast<char>((triple >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((triple >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(triple & 0xFF);
  }
  return bytes;
}

std::string base64_text(std::string_view text) {
  const std::string valid = lossy_utf8_text(text);
  const auto bytes = decode_base64(trim_unicode(valid));
  return bytes ? lossy_utf8_text(*bytes) : std::string();
}

}  // namespace quarn::text
