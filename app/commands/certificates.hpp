#pragma once
// The Certificates page's commands: the list, renewals, deletion and where a certificate is used.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> certs_load(ipc::Call& call);
runtime::Task<ipc::CommandReply> certs_renew(ipc::Call& call);
runtime::Task<ipc::CommandReply> certs_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> certs_usage(ipc::Call& call);

}  // namespace quarn::app
