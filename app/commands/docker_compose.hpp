#pragma once
// Docker Compose projects: listing, reading, checking and saving a file, and the project verbs.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> docker_compose_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_compose_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_compose_validate(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_compose_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_compose_action(ipc::Call& call);

}  // namespace quarn::app
