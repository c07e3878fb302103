/*
 * Takes the launcher's token from the environment once it passes the check, and reads the time out
 * of an X11 startup id.
 */
#include "platform/activation_token.hpp"

#include <algorithm>
#include <cstdlib>

namespace quarn::platform {

bool valid_activation_token(std::string_view token) {
  return !token.empty() && token.size() <= max_activation_token &&
         std::ranges::all_of(token, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string launcher_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    // An invalid first variable does not end the search; the second is still tried.
    if (value != nullptr && valid_activation_token(value)) return value;
  }
  return {};
}

std::optional<std::uint32_t> startup_id_time(std::string_view id) {
  constexpr std::string_view marker = "_TIME";
  const auto at = id.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t time = 0;
  std::size_t digits = 0;
  for (char c : id.substr(at + marker.size())) {
    // Text after the digits is ignored: "a_TIME12b" gives 12.
    if (c < '0' || c > '9') break;
    time = time * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested at each digit, so the 64-bit product cannot overflow however many digits follow.
    if (time > UINT32_MAX) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || time == 0) return std::nullopt;
  return static_cast<std::uint32_t>(time);
}

}  // namespace quarn::platform
