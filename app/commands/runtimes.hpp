#pragma once
// The runtime commands: scan, available versions, the PHP overview, global npm packages, nvm.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> rt_scan(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_available(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_overview(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_npm_globals(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_uninstall(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_set_default(ipc::Call& call);

}  // namespace quarn::app
