#pragma once
// The small text edits that the web-server scripts and readers share.
#include <string>
#include <string_view>
#include <vector>

#include "core/text/blanks_and_splits.hpp"

namespace quarn::webservers {

using text::ascii_blanks;
using text::split_at;
using text::trim_blanks;

// Every occurrence of `what` replaced by `with`, left to right; a replacement is not searched again.
std::string replace_all(std::string text, std::string_view what, std::string_view with);
// The text with the ASCII capitals made small; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quarn::webservers
