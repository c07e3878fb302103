#pragma once
// Cutting remote output into lines.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::text {

// The lines of a text cut at line feeds, each without a carriage return at its end; a final line
// feed ends the last line (no empty line after it).
std::vector<std::string_view> split_lines(std::string_view text);

// The text before and after the first line that is exactly `marker` (a carriage return at its end
// allowed); none when no line is. A marker inside a longer line (a name, a label) does not count.
std::optional<std::pair<std::string_view, std::string_view>> cut_at_line(std::string_view text,
                                                                         std::string_view marker);
// The same at the last such line: for a marker that the script writes after a tool's own output.
std::optional<std::pair<std::string_view, std::string_view>> cut_at_last_line(std::string_view text,
                                                                              std::string_view marker);

// Whether a line of the text is exactly `marker`, or starts with `head`: never a marker that a
// name or a tool's words carry inside a longer line.
bool has_line(std::string_view text, std::string_view marker);
bool has_line_starting(std::string_view text, std::string_view head);

}  // namespace quarn::text
