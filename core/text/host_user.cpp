/*
 * Checks typed connection fields character by character, refusing a bad text rather than repairing
 * it.
 */
#include "core/text/host_user.hpp"

#include "core/text/utf8.hpp"

namespace quarn::text {

bool is_valid_host_or_user(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char32_t cp : code_points(text))
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || is_unicode_space(cp)) return false;
  return true;
}

std::optional<uint16_t> parse_port_text(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so v is at most 65535 before a step and 655359 after it, which
    // cannot overflow 32 bits.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace quarn::text
