#pragma once
// Root's crontab lines of the items kept on a server (backup plans, deploy apps): one line per
// item, ending with its marker, replaced or dropped by one pipeline that ends in "crontab -".
#include <string>
#include <string_view>

namespace quarn::backups {

// Replaces the lines that end with `marker` by `line` (which must end with it).
std::string crontab_replace_line_command(std::string_view marker, std::string_view line);

// Drops the lines that end with `marker`.
std::string crontab_drop_line_command(std::string_view marker);

// Succeeds when root's crontab still holds a line that ends with `marker`.
std::string crontab_has_line_command(std::string_view marker);

}  // namespace quarn::backups
