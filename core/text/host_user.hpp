#pragma once
// Checks of host names, user names and port numbers as the user types them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn::text {

// False when empty, beginning with "-", or holding white space or a control character: such a
// text could be read as an option or split into words by a program that receives it.
bool is_valid_host_or_user(std::string_view text);

// A port number text: decimal digits with an optional leading "+", 0 to 65535.
std::optional<uint16_t> parse_port_text(std::string_view text);

}  // namespace quarn::text
