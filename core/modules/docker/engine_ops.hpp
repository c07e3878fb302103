#pragma once
// The engine's flows on a server: its status with the versions, installing it, the login's group,
// the service, and the package manager's update check and upgrade.
#include <expected>
#include <optional>
#include <string>

#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_admin.hpp"
#include "core/modules/docker/host.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::docker {

struct EngineReport {
  DockerStatus engine;
  bool can_root = false;
};

// Whether the login can act as root, the engine probe, and the versions when the engine can be
// reached with the rights the login has.
// Kept alive by the caller: host.
runtime::Task<std::expected<EngineReport, std::string>> engine_status(DockerHost& host);

// Forgets the verdict (the engine is about to change) and starts the install task as root.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> install_engine(DockerHost& host,
                                                                      tasks::StartTask start);

// Adds the login to the engine's group as root; answers the sentence for the page.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> add_login_to_group(DockerHost& host);

// Runs the service action as root and forgets the verdict; answers the sentence for the page.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> engine_service(DockerHost& host,
                                                                      std::string init,
                                                                      EngineServiceAction action);

// The engine update the package manager offers, none when it offers none or cannot say;
// the index is refreshed first when asked (apt-get only).
// Kept alive by the caller: host.
runtime::Task<std::expected<std::optional<EngineUpdate>, std::string>> check_engine_update(
    std::expected<DockerHost, std::string>& host, std::string package_manager,
    std::string server_version, bool refresh_index);

// Starts the upgrade task as root; only the known package managers.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> upgrade_engine(
    std::expected<DockerHost, std::string>& host, tasks::StartTask start,
    std::string package_manager, EngineUpdate update);

}  // namespace quarn::docker
