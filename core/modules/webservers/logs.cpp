/*
 * Picks between tail on a log file and journalctl on a unit, capping the line count for both.
 */
#include "core/modules/webservers/logs.hpp"

#include <algorithm>

#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

std::optional<std::string> web_log_command(const std::optional<std::string>& path,
                                           const std::optional<std::string>& unit,
                                           std::uint32_t lines, bool follow) {
  const std::uint32_t count = std::min(lines, max_log_lines);
  // A relative path is passed over, so the unit is tried next. The path is quoted and follows
  // "--", so it cannot be read as an option.
  if (path && path->starts_with("/"))
    return ssh::fill("tail -n {} {}-- {}", count, follow ? "-F " : "", ssh::shell_single_quote(*path));
  if (unit && !unit->empty())
    return ssh::fill("journalctl -u {} -n {} --no-pager -o short-iso{}", ssh::shell_single_quote(*unit),
                     count, follow ? " -f" : "");
  return std::nullopt;
}

}  // namespace quarn::webservers
