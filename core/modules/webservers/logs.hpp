#pragma once
// The command that shows a web server's log: the last lines of a log file (followed by name, so
// rotation is kept up with) or of a unit's journal.
#include <cstdint>
#include <optional>
#include <string>

namespace quarn::webservers {

// At most this many lines are asked for.
inline constexpr std::uint32_t max_log_lines = 20000;

// An absolute path wins over a unit; nothing when neither is given ("Choose a log.").
std::optional<std::string> web_log_command(const std::optional<std::string>& path,
                                           const std::optional<std::string>& unit,
                                           std::uint32_t lines, bool follow);

}  // namespace quarn::webservers
