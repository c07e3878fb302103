#include "core/modules/backups/crontab_line.hpp"

#include "core/text/shell_quote.hpp"

namespace quarn::backups {

namespace {

// The marker as the end of a line. Markers hold only letters, digits, "#", ":", "-" and blanks,
// none of them special in a basic regular expression; matching the line's end keeps the marker
// of item "ab" from matching the line of item "abc".
std::string marker_at_end(std::string_view marker) {
  return text::shell_single_quote(std::string(marker) + "$");
}

}  // namespace

std::string crontab_replace_line_command(std::string_view marker, std::string_view line) {
  return "( crontab -l 2>/dev/null | grep -v -e " + marker_at_end(marker) + " || true ; echo " +
         text::shell_single_quote(line) + " ) | crontab -";
}

std::string crontab_drop_line_command(std::string_view marker) {
  return "( crontab -l 2>/dev/null | grep -v -e " + marker_at_end(marker) +
         " || true ) | crontab -";
}

std::string crontab_has_line_command(std::string_view marker) {
  return "crontab -l 2>/dev/null | grep -q -e " + marker_at_end(marker);
}

}  // namespace quarn::backups
