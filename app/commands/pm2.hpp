#pragma once
// The PM2 commands: discovery, the process list of one owner and the changes.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> pm2_discover(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_start(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_enable_boot(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_scale(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_action(ipc::Call& call);
runtime::Task<ipc::CommandReply> pm2_log_follow(ipc::Call& call);

}  // namespace quarn::app
