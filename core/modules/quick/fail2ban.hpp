#pragma once
// fail2ban from the Quick actions page: the banned addresses per jail, lifting one ban, starting
// the service, and installing it with the managed sshd jail (the Firewall page's file, which an
// install over an existing one only adds the client address to).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::quick {

struct BanEntry {
  std::string jail;
  std::string ip;
};

// Prints "JAIL|name" for each jail and "BAN|jail|address" for each of its bans; when fail2ban
// does not answer, its own message and exit status 1.
extern const std::string_view kFail2banBansScript;

inline constexpr std::string_view kFail2banStartCommand =
    "systemctl enable --now fail2ban 2>&1 || PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service fail2ban start 2>&1";

// The login's own address as the server sees it (the first word of SSH_CLIENT).
inline constexpr std::string_view kClientAddressCommand = "printf '%s\\n' \"${SSH_CLIENT%% *}\"";

inline constexpr std::string_view kInvalidBan = "Invalid ban.";

// "BAN" lines with at least three fields, in the order printed.
std::vector<BanEntry> ban_lines(std::string_view output);

// 1 to 45 characters of hex digits, "." and ":".
bool is_valid_ban_address(std::string_view text);
// "fail2ban-client set JAIL unbanip ADDRESS 2>&1" with both quoted; "Invalid ban." when the jail
// is not a fail2ban jail name (the Firewall page's check) or the address fails its check.
std::expected<std::string, std::string> unban_command(std::string_view jail, std::string_view ip);

// The install task's script: the package, then the managed jail file when it is missing (the
// given sshd jail text, the journal backend when the server keeps no auth.log or secure, and an
// ignore list with the client address when it passes the address check), or, when it is there,
// the same file with the client address added to its ignore list and every other line kept;
// fail2ban's own test of a changed file, the service enabled and restarted, and the sshd jail's
// status at the end.
std::string fail2ban_install_script(std::string_view client_address, std::string_view jail_text);

json::Document to_json(const std::vector<BanEntry>& bans);

}  // namespace quarn::quick
