#pragma once
// The server's public address, asked by the server itself from an echo service over HTTPS.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::quick {

inline constexpr std::string_view kPublicIpDefaultUrl = "https://api.ipify.org";

// The echo service: QUARN_PUBLIC_IP_URL when it is an http(s) URL of safe characters, else the
// built-in one.
std::string public_ip_url();
bool is_safe_url(std::string_view url);

// curl, else wget, with the URL quoted.
std::string public_ip_command(std::string_view url);

// The trimmed answer when it is made only of address characters (1 to 45 of hex digits, "."
// and ":"), else none.
std::optional<std::string> read_public_ip(std::string_view output);

}  // namespace quarn::quick
