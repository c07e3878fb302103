#pragma once
// The Firewall page's commands: loading a server's firewall view, the previews that judge on the
// kept reading without remote work, changes with their rollback watch, the raw listing, the ufw
// installation and fail2ban.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> fw_load(ipc::Call& call);
ipc::CommandReply fw_preview(ipc::Call& call);
ipc::CommandReply fw_defaults_lockout(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_apply(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_rollback_watch(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_raw(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_install_ufw(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_f2b_load(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_f2b_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_f2b_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_f2b_start(ipc::Call& call);
runtime::Task<ipc::CommandReply> fw_f2b_ban(ipc::Call& call);

}  // namespace quarn::app
