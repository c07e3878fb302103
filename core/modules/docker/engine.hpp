#pragma once
// The engine side of every Docker command: the prelude that lets one command line drive Docker or
// Podman, the engine probe and its reader, and the record of what the probe found.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::docker {

// Five lines, each ended by a line feed: "docker" runs podman on a server that has only Podman.
std::string_view engine_prelude();

// The nineteen-line probe (no line feed after the last); it always runs after the prelude.
std::string_view engine_probe_script();

// The server and Compose versions, asked once the engine is known to be reachable.
std::string_view version_probe_script();

// "sh -c" around the prelude and the script, quoted as one shell word.
std::string wrap_engine_script(std::string_view script);

struct DockerStatus {
  bool installed = false;
  std::string client_version;
  std::string server_version;
  std::string compose_version;
  bool is_podman = false;
  std::string init_system = "none";
  bool active = false;
  bool enabled = false;
  std::string package_manager;
  bool is_root = false;
  bool direct = false;
  bool session_in_docker_group = false;
  bool user_in_docker_group = false;
  bool use_sudo = false;
};

// key=value lines: the key is the text before the first "=" as it stands, the value the rest
// trimmed; lines without "=" are skipped and a later key replaces an earlier one.
std::map<std::string, std::string> parse_key_values(std::string_view text);

// None when the output never printed "installed=".
std::optional<DockerStatus> parse_docker_status(std::string_view output, bool sudo_allowed);

// Fills the server and Compose versions from the version probe's output; a server version means
// the daemon answers, so the engine counts as active.
void apply_version_probe(DockerStatus& status, std::string_view output);

json::Document to_json(const DockerStatus& status);

}  // namespace quarn::docker
