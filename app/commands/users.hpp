#pragma once
// The users, groups, sudo rules and SSH keys commands of the Users page.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> users_load(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_change(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_create(ipc::Call& call);
ipc::CommandReply users_generate_password(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_sudo(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_sessions(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_keys(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_process_count(ipc::Call& call);
runtime::Task<ipc::CommandReply> users_failed(ipc::Call& call);

}  // namespace quarn::app
