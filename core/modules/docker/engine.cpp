/*
 * Holds the shell scripts that find out which container engine a server has and how it may be
 * reached, and reads their key=value output into a DockerStatus. The prelude has to run first in
 * the same shell, because the scripts call "docker" even where only Podman exists;
 * wrap_engine_script joins the two. Control then goes in two steps: parse_docker_status builds the
 * record from the first probe, and apply_version_probe later adds the versions that need a running
 * daemon. A key printed by a script must match the one looked up here.
 */
#include "core/modules/docker/engine.hpp"

#include <algorithm>

#include "core/modules/docker/engine_json.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

// The shell function stands in for the missing program, so `command -v docker` succeeds as well.
// Its "version" branch ignores the arguments and prints Podman's one version, so the client and
// server templates used by the probes both yield that same number.
constexpr std::string_view prelude =
    "QUARN_ENGINE=docker\n"
    "if ! command -v docker >/dev/null 2>&1 && command -v podman >/dev/null 2>&1; then\n"
    "  QUARN_ENGINE=podman\n"
    "  docker() { case \"$1\" in version) podman version --format '{{.Version}}' 2>/dev/null;; "
    "*) podman \"$@\";; esac; }\n"
    "fi\n";

// "groups" is what the current session holds, while "dbgroups" asks the group database by user
// name. The two differ after a login has been added to the docker group but has not reconnected.
// Failed commands still print their key with an empty value, so one missing answer doesn't upset
// the other lines.
constexpr std::string_view probe =
    "if command -v docker >/dev/null 2>&1; then echo installed=1; else echo installed=0; fi\n"
    "if docker info >/dev/null 2>&1; then echo direct=1; else echo direct=0; fi\n"
    "printf '%s\\n' \"uid=$(id -u)\"\n"
    "printf '%s\\n' \"groups=$(id -nG)\"\n"
    "printf '%s\\n' \"dbgroups=$(id -nG \"$(id -un)\" 2>/dev/null)\"\n"
    "if command -v systemctl >/dev/null 2>&1; then\n"
    "  echo init=systemd\n"
    "  printf '%s\\n' \"active=$(systemctl is-active docker 2>/dev/null)\"\n"
    "  printf '%s\\n' \"enabled=$(systemctl is-enabled docker 2>/dev/null)\"\n"
    "elif command -v rc-service >/dev/null 2>&1; then\n"
    "  echo init=openrc\n"
    "  if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service docker status >/dev/null 2>&1; then echo active=active; else echo "
    "active=inactive; fi\n"
    "  if rc-update show default 2>/dev/null | grep -qw docker; then echo enabled=enabled; else "
    "echo enabled=disabled; fi\n"
    "else\n"
    "  echo init=none\n"
    "fi\n"
    "for pm in apt-get dnf yum apk; do if command -v $pm >/dev/null 2>&1; then printf '%s\\n' \"pm=$pm\"; "
    "break; fi; done\n"
    "printf '%s\\n' \"client=$(docker version --format '{{.Client.Version}}' 2>/dev/null)\"\n"
    "printf '%s\\n' \"engine=$QUARN_ENGINE\"";

constexpr std::string_view versions =
    "printf '%s\\n' \"server=$(docker version --format '{{.Server.Version}}' 2>/dev/null)\"; "
    "printf '%s\\n' \"compose=$(docker compose version --short 2>/dev/null)\"";

// Compares whole words instead of searching for a substring, so a group named "dockerusers"
// doesn't count as "docker".
bool has_word(std::string_view text, std::string_view word) {
  const auto words = text::split_unicode_words(text);
  return std::ranges::find(words, word) != words.end();
}

// The fallback serves only a key that was never printed; a key printed with nothing after "="
// gives an empty text.
std::string value_of(const std::map<std::string, std::string>& values, const std::string& key,
                     std::string fallback = {}) {
  auto found = values.find(key);
  return found == values.end() ? fallback : found->second;
}

}  // namespace

std::string_view engine_prelude() {
  return prelude;
}

std::string_view engine_probe_script() {
  return probe;
}

std::string_view version_probe_script() {
  return versions;
}

// The prelude ends with a line feed, so the script starts on its own line. Quoting the whole keeps
// the outer shell from expanding variables such as $QUARN_ENGINE before the inner shell has set
// them.
std::string wrap_engine_script(std::string_view script) {
  std::string whole(prelude);
  whole.append(script);
  return "sh -c " + text::shell_single_quote(whole);
}

std::map<std::string, std::string> parse_key_values(std::string_view text) {
  std::map<std::string, std::string> values;
  for (const std::string_view line : split_lines(text)) {
    // Only the first "=" splits, so "a=b=c" gives the key "a" and the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos)
      values.insert_or_assign(std::string(line.substr(0, eq)),
                              std::string(text::trim_unicode(line.substr(eq + 1))));
  }
  return values;
}

std::optional<DockerStatus> parse_docker_status(std::string_view output, bool sudo_allowed) {
  if (output.find("installed=") == std::string_view::npos) return std::nullopt;
  const auto values = parse_key_values(output);
  DockerStatus s;
  s.installed = value_of(values, "installed") == "1";
  s.client_version = value_of(values, "client");
  s.is_podman = value_of(values, "engine") == "podman";
  s.init_system = value_of(values, "init", "none");
  s.active = value_of(values, "active") == "active";
  s.enabled = value_of(values, "enabled") == "enabled";
  s.package_manager = value_of(values, "pm");
  s.is_root = value_of(values, "uid") == "0";
  s.direct = value_of(values, "direct") == "1";
  s.session_in_docker_group = has_word(value_of(values, "groups"), "docker");
  s.user_in_docker_group = has_word(value_of(values, "dbgroups"), "docker");
  // Sudo is wanted only when the engine didn't answer directly and neither root nor the docker
  // group explains it. With direct=0 but "docker" among the session's groups, the daemon is more
  // likely stopped than out of reach, so sudo stays off.
  const bool base = !s.direct && !s.is_root && !s.session_in_docker_group;
  // Podman keeps separate containers for each user, so a direct answer shows only the login's own.
  // With uid=1000, direct=1 and sudo allowed, `base` is false, yet use_sudo becomes true and
  // root's containers are the ones addressed.
  s.use_sudo = (s.is_podman && !s.is_root && sudo_allowed) ? true : base;
  return s;
}

void apply_version_probe(DockerStatus& status, std::string_view output) {
  const auto values = parse_key_values(output);
  status.server_version = value_of(values, "server");
  status.compose_version = value_of(values, "compose");
  // Only ever raises `active`: an empty server version leaves what the service manager reported.
  if (!status.server_version.empty()) status.active = true;
}

json::Document to_json(const DockerStatus& s) {
  json::Document out = json::Document::object();
  out["installed"] = s.installed;
  out["clientVersion"] = s.client_version;
  out["serverVersion"] = s.server_version;
  out["composeVersion"] = s.compose_version;
  out["isPodman"] = s.is_podman;
  out["initSystem"] = s.init_system;
  out["active"] = s.active;
  out["enabled"] = s.enabled;
  out["packageManager"] = s.package_manager;
  out["isRoot"] = s.is_root;
  out["direct"] = s.direct;
  out["sessionInDockerGroup"] = s.session_in_docker_group;
  out["userInDockerGroup"] = s.user_in_docker_group;
  out["useSudo"] = s.use_sudo;
  return out;
}

}  // namespace quarn::docker
