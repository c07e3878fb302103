#pragma once
// The engine's images, networks and volumes on a server: listing, pulling, creating, removing,
// the disk usage and the clean-ups with the space they gave back. Like the container operations,
// the ones that check a name or a choice first take the library's answer for the server and
// report a missing server only after their check.
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "core/modules/docker/host.hpp"
#include "core/modules/docker/images.hpp"
#include "core/modules/docker/networks.hpp"
#include "core/modules/docker/sizes.hpp"
#include "core/modules/docker/volumes.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::docker {

// Kept alive by the caller: host.
runtime::Task<std::expected<std::vector<ImageSummary>, std::string>> list_images(DockerHost& host);

// Checks the reference, then starts the pull as a task; answers its id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> pull_image(
    std::expected<DockerHost, std::string>& host, tasks::StartTask start, std::string image);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> remove_image(DockerHost& host,
                                                             std::string reference, bool force);

// Each clean-up answers the size text of the space it reclaimed.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> prune_images(DockerHost& host);
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> prune_volumes(DockerHost& host);

// Checks the choices, then starts the clean-up as a task; answers its id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> prune_unused(
    std::expected<DockerHost, std::string>& host, tasks::StartTask start, PruneChoices choices);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::vector<NetworkSummary>, std::string>> list_networks(
    DockerHost& host);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> create_network(
    std::expected<DockerHost, std::string>& host, std::string name, std::string driver,
    std::string subnet);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> remove_network(DockerHost& host,
                                                               std::string network);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::vector<VolumeSummary>, std::string>> list_volumes(
    DockerHost& host);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::map<std::string, VolumeUse>, std::string>> volume_usage(
    DockerHost& host);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> create_volume(
    std::expected<DockerHost, std::string>& host, std::string name);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> remove_volume(DockerHost& host, std::string name);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::vector<DiskUsageRow>, std::string>> disk_usage(DockerHost& host);

}  // namespace quarn::docker
