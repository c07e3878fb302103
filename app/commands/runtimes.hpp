/*
 * Declares the coroutine commands for language runtimes and the parser for their shared kind
 * argument. A handler takes the call by reference, so the Call must stay alive until the returned
 * task has finished. The install, PHP and reference handlers read their arguments first and return
 * the first error, so a malformed call ends before any server work begins. Their replies carry
 * either a JSON value or an error.
 */
#pragma once
// The runtime commands: scan, available versions, the PHP overview, global npm packages, nvm.
#include <expected>
#include <string>

#include "app/ipc/command.hpp"
#include "core/modules/runtimes/frame.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> rt_scan(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_available(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_overview(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_npm_globals(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_install_self(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_uninstall(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_nvm_set_default(ipc::Call& call);
// Installing and removing go through the task starter, while rt_set_default waits for the switch
// itself and replies with its answer.
runtime::Task<ipc::CommandReply> rt_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_set_default(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_uninstall(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_remove_package(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_task(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_set_default(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_detail(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_module(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_fpm(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_fpm_action(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_ini(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_ini_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_ini_file(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_php_ini_file_save(ipc::Call& call);
// Finding, rewriting and restarting are separate commands: the rewrite works on the files and cron
// users its caller names, and it restarts nothing itself.
runtime::Task<ipc::CommandReply> rt_refs_find(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_refs_rewrite(ipc::Call& call);
runtime::Task<ipc::CommandReply> rt_restart_unit(ipc::Call& call);

// The `kind` argument of the runtime commands.
std::expected<runtimes::RuntimeKind, std::string> runtime_kind_arg(const ipc::Args& args);

}  // namespace quarn::app
