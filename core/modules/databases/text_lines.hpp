#pragma once
// The line and blank handling that the readers of this module's remote output share.
#include <string_view>
#include <vector>

namespace quarn::databases {

// The text cut at each line feed, a carriage return before it dropped; no empty last line for a
// text ending in a line feed.
std::vector<std::string_view> lines_of(std::string_view text);

// The text without white space (isspace) at either end.
std::string_view trim_space(std::string_view text);

}  // namespace quarn::databases
