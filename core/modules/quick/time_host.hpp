#pragma once
// Time zone, clock synchronisation and host name: the checks of what the user typed, the
// commands, and the reader of the zone list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::quick {

bool is_valid_zone(std::string_view zone);

// The first rule the name breaks, as the sentence shown to the user; none for a good name.
std::optional<std::string> hostname_error(std::string_view name);

extern const std::string_view kTimezonesCommand;

// Lines trimmed, empty ones dropped, order kept.
std::vector<std::string> parse_zone_list(std::string_view output);

// The zone must have passed is_valid_zone.
std::string set_timezone_command(std::string_view zone);
std::string set_ntp_command(bool on);
// The name must have passed hostname_error.
std::string rename_script(std::string_view name);

}  // namespace quarn::quick
