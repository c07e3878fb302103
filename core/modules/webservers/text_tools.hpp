#pragma once
// The small text edits that the web-server scripts and readers share.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::webservers {

// White space as the readers of configuration files and tool output take it.
inline constexpr std::string_view ascii_blanks = " \t\r\n\v\f";

// The text without ASCII white space at either end.
std::string_view trim_blanks(std::string_view text);
// Every occurrence of `what` replaced by `with`, left to right; a replacement is not searched again.
std::string replace_all(std::string text, std::string_view what, std::string_view with);
// The pieces between the separators (an empty text gives one empty piece).
std::vector<std::string_view> split_at(std::string_view text, char separator);
// The text with the ASCII capitals made small; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quarn::webservers
