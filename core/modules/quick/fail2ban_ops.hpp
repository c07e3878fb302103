#pragma once
// fail2ban on a server from the Quick actions page: the bans per jail, lifting one, and installing
// it with the managed sshd jail.
#include <expected>
#include <string>
#include <vector>

#include "core/modules/firewall/cache.hpp"
#include "core/modules/quick/fail2ban.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::quick {

// Refused without root.
runtime::Task<std::expected<std::vector<BanEntry>, std::string>> list_bans(
    ssh::SessionManager& sessions, store::Server server);

// Checks the jail and the address, then lifts the ban as root.
runtime::Task<std::expected<void, std::string>> lift_ban(ssh::SessionManager& sessions,
                                                         store::Server server, std::string jail,
                                                         std::string ip);

// Refused without root; the jail's ports are the SSH ports the firewall knows of the server.
// Answers the task id.
runtime::Task<std::expected<std::string, std::string>> install_fail2ban(
    ssh::SessionManager& sessions, store::Server server,
    const firewall::FirewallCache& firewall_cache, tasks::StartTask start);

}  // namespace quarn::quick
