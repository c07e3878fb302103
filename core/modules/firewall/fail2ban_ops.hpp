#pragma once
// Changing fail2ban on a server: the sshd jail's settings as the user typed them, the install and
// start scripts, and banning or unbanning one address in a jail.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/firewall/cache.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

struct JailSettings {
  std::string bantime;
  std::string findtime;
  std::uint32_t maxretry = 5;
};

// Trimmed and checked: the time values first, then the retry limit.
std::expected<JailSettings, std::string> read_jail_settings(std::string_view bantime,
                                                            std::string_view findtime,
                                                            std::string_view maxretry);

// The SSH ports of the server's last firewall reading, 22 when it has none.
std::vector<std::uint16_t> sshd_jail_ports(const FirewallCache& cache, const std::string& server_id);

// The install script with the quoted jail text in place; sent after the firewall script prefix.
std::string fail2ban_install_script(std::string_view jail_text);
std::string_view fail2ban_start_script();

bool valid_jail_name(std::string_view name);

// The refusal of a ban that would cover the address the desktop's own connection comes from.
std::optional<std::string> ban_lockout(const std::optional<SessionPath>& session,
                                       std::string_view ip);

std::string fail2ban_ban_command(std::string_view jail, std::string_view ip, bool ban);

}  // namespace quarn::firewall
