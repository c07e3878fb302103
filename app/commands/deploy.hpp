#pragma once
// The Deploy page's commands: app ids and presets, the server's listing of apps (rewriting runners
// of an older format), and saving, deploying and removing apps and installing git.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply deploy_new_id(ipc::Call& call);
ipc::CommandReply deploy_presets(ipc::Call& call);
runtime::Task<ipc::CommandReply> deploy_load(ipc::Call& call);
runtime::Task<ipc::CommandReply> deploy_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> deploy_run(ipc::Call& call);
runtime::Task<ipc::CommandReply> deploy_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> deploy_install_git(ipc::Call& call);

}  // namespace quarn::app
