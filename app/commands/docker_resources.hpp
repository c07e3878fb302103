/*
 * Declares the handlers for Docker resources other than containers. Those returning a Task hold
 * the call by reference, so it must stay alive until they finish.
 */
#pragma once
// Docker images, networks, volumes, disk usage and clean-up.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> docker_images(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_pull(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_image_remove(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_prune_images(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_networks(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_network_create(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_network_remove(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_volumes(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_volume_usage(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_volume_create(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_volume_remove(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_prune(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_disk_usage(ipc::Call& call);
runtime::Task<ipc::CommandReply> docker_prune_volumes(ipc::Call& call);
// Returns its reply directly, with nothing to await, because it works on the lines passed in and
// contacts no server. Callers must treat it differently from the coroutines above.
ipc::CommandReply docker_reclaimed(ipc::Call& call);

}  // namespace quarn::app
