#pragma once
// The quick actions of the Quick actions page: state probe, system report, disk cleanup, and the
// maintenance actions (updates, swap, time and host name, power, public address), the SSH
// changes and fail2ban.
#include <chrono>
#include <expected>
#include <string>

#include "app/ipc/command.hpp"

namespace quarn::app {

// What the quick commands share: a change as root with nothing else to check (the administrator
// sentence when the login cannot act as root, then the run), answered null or with its failure.
runtime::Task<ipc::CommandReply> quick_root_change(ipc::Call& call, std::string id,
                                                   std::string command,
                                                   std::chrono::seconds limit);

runtime::Task<ipc::CommandReply> quick_state(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_report(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_cleanup_scan(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_cleanup_run(ipc::Call& call);

runtime::Task<ipc::CommandReply> quick_updates(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_install_updates(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_auto_updates(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_swap_set(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_swap_remove(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_swappiness(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_timezones(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_set_timezone(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_set_ntp(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_rename(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_power(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_cancel_shutdown(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_wait_reboot(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_public_ip(ipc::Call& call);

runtime::Task<ipc::CommandReply> quick_ssh_login(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_ssh_port(ipc::Call& call);

runtime::Task<ipc::CommandReply> quick_bans(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_unban(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_fail2ban_start(ipc::Call& call);
runtime::Task<ipc::CommandReply> quick_fail2ban_install(ipc::Call& call);

}  // namespace quarn::app
