#pragma once
// The one fail2ban file the application manages on a server, /etc/fail2ban/jail.d/quarn.local:
// its sshd jail text and the script that puts a new text in place, tests it with fail2ban,
// reloads, and puts the previous file back when either step fails. Both the Firewall page and
// the quick actions write the file through these.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::firewall {

inline constexpr std::string_view managed_jail_path = "/etc/fail2ban/jail.d/quarn.local";

// Seven lines: the managed mark, "[sshd]", "enabled = true", the ports (joined with ",", "ssh"
// for none), ban time, find time and retry limit.
std::string sshd_jail_text(const std::vector<std::uint16_t>& ports, std::string_view bantime,
                           std::string_view findtime, std::uint32_t maxretry);

// Reads the new jail text on standard input; run as root after the firewall script prefix.
// A "backend =" or "ignoreip =" line of the previous file is kept when the new text has none of
// its own, so that a journal-only server keeps its backend and an ignore list survives a save.
// Prints "QUARN_F2B_OK" on success; on failure fail2ban's last lines and which step failed go to
// standard error, the previous file (or its absence) is back and the exit status is 1.
// Without the reload for a caller that (re)starts fail2ban itself right after, as an install
// does: a daemon that is not running yet cannot reload.
std::string_view jail_file_script(bool reload = true);

}  // namespace quarn::firewall
