#pragma once
// Changing the engine: install, the docker group, the service, engine updates; and the container
// actions, rename and removal.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::docker {

// Docker's own package repository unless QUARN_DOCKER_REPO_URL names another.
std::string docker_repository_url();

// Installs with the first of apt-get, dnf/yum and apk, then enables and starts the service.
std::string install_script(std::string_view repository_url);

// Creates the group when missing and adds the login to it.
std::string add_to_group_script(std::string_view user);
std::string added_to_group_reply(std::string_view user);

enum class EngineServiceAction { start, stop, restart, enable, disable };
std::expected<EngineServiceAction, std::string> engine_service_action_from_json(
    const json::Document& value);
// The systemd command unless `init` is "openrc".
std::string service_command(std::string_view init, EngineServiceAction action);
std::string_view service_reply(EngineServiceAction action);

struct EngineUpdate {
  std::string package, installed, candidate;
};
// An object with the three keys (others ignored), or an array of the three texts.
std::expected<EngineUpdate, std::string> engine_update_from_json(const json::Document& value);
json::Document to_json(const EngineUpdate& update);

// The apt package index read under the C locale, so that the section words are English.
inline constexpr std::string_view apt_policy_command =
    "LC_ALL=C apt-cache policy docker-ce docker.io 2>/dev/null";
std::optional<EngineUpdate> read_apt_policy(std::string_view output);

// `package_manager` is "dnf" or "yum".
std::string dnf_check_command(std::string_view package_manager);
std::optional<EngineUpdate> read_dnf_check(std::string_view output, std::string_view server_version);

// Only these three may name the program that runs the upgrade.
bool is_update_package_manager(std::string_view package_manager);
inline constexpr std::string_view update_checks_unsupported =
    "Update checks are available on apt, dnf and yum based systems.";
std::string upgrade_script(std::string_view package_manager, const EngineUpdate& update);

enum class ContainerAction { start, stop, restart, pause, unpause, kill };
std::expected<ContainerAction, std::string> container_action_from_json(const json::Document& value);
std::string_view action_verb(ContainerAction action);
std::string_view action_reply(ContainerAction action);

std::string action_command(ContainerAction action, std::string_view container);
std::string rename_command(std::string_view container, std::string_view name);
std::string remove_command(std::string_view container, bool force, bool volumes);

// The line a terminal runs for a shell inside the container; no prelude, so the engine is named.
std::string shell_command_line(bool sudo, bool podman, std::string_view container);

}  // namespace quarn::docker
