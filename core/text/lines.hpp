#pragma once
// Cutting remote output into lines.
#include <string_view>
#include <vector>

namespace quarn::text {

// The lines of a text cut at line feeds, each without a carriage return at its end; a final line
// feed ends the last line (no empty line after it).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace quarn::text
