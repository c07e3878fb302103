/*
 * Builds the shell text for installing, upgrading and controlling the Docker engine and for acting
 * on single containers, and reads the package managers' answers about updates. Nothing here runs a
 * command: the functions return text for a caller to run, or parse text a caller has collected. An
 * update found by read_apt_policy or read_dnf_check is an EngineUpdate, which to_json and
 * engine_update_from_json carry out and back, and which upgrade_script then takes. Actions arrive
 * as JSON names, become enum values by their position in a table, and from there select a command
 * and a reply. Container names enter commands as single-quoted words.
 */
#include "core/modules/docker/engine_admin.hpp"

#include <array>
#include <cstdlib>

#include "core/json/fields.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

// The position found here is cast straight to EngineServiceAction, so the order must be that of
// the enum.
constexpr std::array<std::string_view, 5> service_actions{"start", "stop", "restart", "enable",
                                                          "disable"};
// Used in both directions: container_action_from_json casts a position to the enum, and
// action_verb indexes with the enum. The replies in action_reply follow the same order, so a new
// action needs its place in all three.
constexpr std::array<std::string_view, 6> container_actions{"start", "stop", "restart",
                                                            "pause", "unpause", "kill"};

}  // namespace

// A variable that is set but empty counts as unset. Trailing slashes go because install_script
// appends "/linux/..." to the result; a base ending in "//" loses both.
std::string docker_repository_url() {
  const char* env = std::getenv("QUARN_DOCKER_REPO_URL");
  std::string url = env != nullptr && *env != '\0' ? env : "https://download.docker.com";
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

std::string install_script(std::string_view repository_url) {
  // The address goes inside double quotes next to shell variables: quote it as its own word and
  // let the shell join the pieces.
  const std::string repo = text::shell_single_quote(repository_url);
  std::string s;
  auto line = [&s](std::string_view l) {
    s += l;
    s += '\n';
  };
  // Any plain command that fails ends the script, so a failed key download or index update never
  // leads on to the package install.
  line("set -e");
  line("if command -v apt-get >/dev/null 2>&1; then");
  line("  export DEBIAN_FRONTEND=noninteractive");
  line("  . /etc/os-release");
  // ID_LIKE is padded with spaces to match a whole word: an unlisted system with "ubuntu debian"
  // there uses the ubuntu repository, any other falls back to debian.
  line("  case \"$ID\" in");
  line("    ubuntu|debian|raspbian) distro=\"$ID\" ;;");
  line("    *) case \" $ID_LIKE \" in *\" ubuntu \"*) distro=ubuntu ;; *) distro=debian ;; esac ;;");
  line("  esac");
  // A derivative's VERSION_CODENAME may name its own release, which Docker's repository does not
  // have. Linux Mint 21 says "vera" there but "jammy" in UBUNTU_CODENAME, so the latter comes
  // first.
  line("  if [ \"$distro\" = ubuntu ]; then codename=\"${UBUNTU_CODENAME:-$VERSION_CODENAME}\"; "
       "else codename=\"${DEBIAN_CODENAME:-$VERSION_CODENAME}\"; fi");
  line("  printf '%s\\n' \"==> Adding Docker's official apt repository ($distro $codename)\"");
  line("  apt-get update");
  line("  apt-get install -y ca-certificates curl");
  line("  install -m 0755 -d /etc/apt/keyrings");
  // curl's -f turns an HTTP error into a failure, so an error page is not stored as the signing
  // key.
  line("  curl -fsSL " + repo + "\"/linux/$distro/gpg\" -o /etc/apt/keyrings/docker.asc");
  // apt checks signatures as an unprivileged user, who must be able to read the key.
  line("  chmod a+r /etc/apt/keyrings/docker.asc");
  // The three quoted pieces touch, so printf gets one argument and writes one source line; the
  // spaces inside it are all within quotes.
  line("  printf '%s\\n' \"deb [arch=$(dpkg --print-architecture) signed-by=/etc/apt/keyrings/docker.asc] \"" +
       repo + "\"/linux/$distro $codename stable\" > /etc/apt/sources.list.d/docker.list");
  // The first update ran before the new source existed; without this one apt would not know the
  // docker-ce packages.
  line("  apt-get update");
  line("  echo \"==> Installing Docker Engine\"");
  line("  apt-get install -y docker-ce docker-ce-cli containerd.io docker-buildx-plugin "
       "docker-compose-plugin");
  line("elif command -v dnf >/dev/null 2>&1 || command -v yum >/dev/null 2>&1; then");
  line("  if command -v dnf >/dev/null 2>&1; then pm=dnf; else pm=yum; fi");
  line("  . /etc/os-release");
  // Amazon Linux installs its own "docker" package and adds no repository. The other branch treats
  // each ID except fedora and rhel as centos, so Rocky and AlmaLinux land there.
  line("  if [ \"$ID\" = amzn ]; then");
  line("    echo \"==> Installing Docker from the Amazon Linux repository\"");
  line("    $pm -y install docker");
  line("  else");
  line("    case \"$ID\" in fedora) distro=fedora ;; rhel) distro=rhel ;; *) distro=centos ;; esac");
  line("    printf '%s\\n' \"==> Adding Docker's official $pm repository ($distro)\"");
  line("    $pm -y install ca-certificates curl");
  line("    curl -fsSL " + repo + "\"/linux/$distro/docker-ce.repo\" -o /etc/yum.repos.d/docker-ce.repo");
  line("    echo \"==> Installing Docker Engine\"");
  line("    $pm -y install docker-ce docker-ce-cli containerd.io docker-buildx-plugin "
       "docker-compose-plugin");
  line("  fi");
  line("elif command -v apk >/dev/null 2>&1; then");
  line("  echo \"==> Installing Docker from the Alpine repository\"");
  line("  apk add --no-cache docker docker-cli-compose");
  line("else");
  line("  echo \"No supported package manager found (apt-get, dnf, yum or apk).\" >&2");
  line("  exit 1");
  line("fi");
  line("echo \"==> Enabling and starting the Docker service\"");
  // With neither systemctl nor rc-update the service step is skipped and the script still goes on
  // to its last line, whose exit status becomes the script's.
  line("if command -v systemctl >/dev/null 2>&1; then");
  line("  systemctl enable --now docker");
  line("elif command -v rc-update >/dev/null 2>&1; then");
  line("  rc-update add docker default");
  line("  PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service docker start");
  line("fi");
  line("docker --version");
  return s;
}

// Creates the group only when getent does not find it, with groupadd or else BusyBox's addgroup.
// The -a in -aG matters: without it usermod would replace the user's other supplementary groups.
// The "--" keeps a name that starts with "-" from being read as an option.
std::string add_to_group_script(std::string_view user) {
  const std::string quoted = text::shell_single_quote(user);
  return "getent group docker >/dev/null 2>&1 || groupadd docker 2>/dev/null || addgroup docker\n"
         "if command -v usermod >/dev/null 2>&1; then usermod -aG docker -- " +
         quoted + "; else addgroup -- " + quoted + " docker; fi";
}

std::string added_to_group_reply(std::string_view user) {
  return std::string(user) +
         " was added to the docker group. Group membership is read when an SSH session starts, so "
         "reconnect to this server for it to apply. Until then Quarn keeps running docker through "
         "sudo.";
}

std::expected<EngineServiceAction, std::string> engine_service_action_from_json(
    const json::Document& value) {
  auto index = json::decode_variant(value, service_actions, "EngineServiceAction");
  if (!index) return std::unexpected(index.error());
  return static_cast<EngineServiceAction>(*index);
}

namespace {

// An init script can exit 0 from a start that failed: OpenRC's status is the answer.
std::string openrc_started(std::string_view verb) {
  // A failing rc-service call ends the && chain with its own status. After a success the daemon
  // gets one second to fall over before its status is asked. PATH is set twice because an
  // assignment before a command holds for that command only.
  return "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service docker " + std::string(verb) +
         " && sleep 1 && { PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service docker status >/dev/null 2>&1 || "
         "{ echo 'The service docker is not running after the start.' >&2; exit 1; }; }";
}

}  // namespace

// Any `init` other than "openrc" gets the systemctl form. Each line's exit status is meant to be
// that of the service itself, not of the socket unit handled beside it.
std::string service_command(std::string_view init, EngineServiceAction action) {
  const bool openrc = init == "openrc";
  switch (action) {
    case EngineServiceAction::start:
      return openrc ? openrc_started("start") : "systemctl start docker";
    // The socket is stopped first: while it listens, the next connection would start the service
    // again. The ";" lets the line go on when there is no such unit.
    case EngineServiceAction::stop:
      return openrc ? "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service docker stop"
                    : "systemctl stop docker.socket 2>/dev/null; systemctl stop docker.service";
    case EngineServiceAction::restart:
      return openrc ? openrc_started("restart") : "systemctl restart docker";
    // `rc` holds the service's result over the socket command, which may fail where that unit does
    // not exist; the line exits with the former.
    case EngineServiceAction::enable:
      return openrc ? "rc-update add docker default"
                    : "systemctl enable docker.service; rc=$?; systemctl enable docker.socket "
                      ">/dev/null 2>&1; exit $rc";
    // The socket is disabled too, since a socket enabled at boot would start Docker on the first
    // connection.
    case EngineServiceAction::disable:
      return openrc ? "rc-update del docker default"
                    : "systemctl disable docker.service; rc=$?; systemctl disable docker.socket "
                      ">/dev/null 2>&1; exit $rc";
  }
  return {};
}

std::string_view service_reply(EngineServiceAction action) {
  switch (action) {
    case EngineServiceAction::start: return "Docker service started.";
    case EngineServiceAction::stop: return "Docker service stopped.";
    case EngineServiceAction::restart: return "Docker service restarted.";
    case EngineServiceAction::enable: return "Docker will start on boot.";
    case EngineServiceAction::disable: return "Docker will no longer start on boot.";
  }
  return {};
}

// Accepts an object with all three fields or an array of exactly three texts in the order package,
// installed, candidate. The first field that fails to decode ends the read with its error.
std::expected<EngineUpdate, std::string> engine_update_from_json(const json::Document& value) {
  EngineUpdate update;
  if (value.is_array()) {
    if (value.size() != 3)
      return std::unexpected(json::invalid_value(value, "a sequence of 3 texts"));
    for (int i = 0; i < 3; ++i) {
      std::string* field = i == 0 ? &update.package : i == 1 ? &update.installed : &update.candidate;
      if (auto done = json::decode(value[i], *field); !done) return std::unexpected(done.error());
    }
    return update;
  }
  auto read = json::RecordReader("struct EngineUpdate")
                  .required("package", update.package)
                  .required("installed", update.installed)
                  .required("candidate", update.candidate)
                  .read(value, nullptr);
  if (!read) return std::unexpected(read.error());
  return update;
}

json::Document to_json(const EngineUpdate& update) {
  json::Document out = json::Document::object();
  out["package"] = update.package;
  out["installed"] = update.installed;
  out["candidate"] = update.candidate;
  return out;
}

// Walks `apt-cache policy` output and returns the first package whose candidate differs from what
// is installed. An unindented line ending in ":" opens a package; "  Version table:" also ends in
// one, but its indent keeps it from being taken for a name.
std::optional<EngineUpdate> read_apt_policy(std::string_view output) {
  std::string package;
  std::optional<std::string> installed;
  for (const std::string_view line : split_lines(output)) {
    const std::string_view trimmed = text::trim_unicode(line);
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) {
      if (!trimmed.empty() && trimmed.back() == ':') {
        std::string_view name = trimmed;
        while (!name.empty() && name.back() == ':') name.remove_suffix(1);
        package = std::string(name);
        // Forgets the previous package's version, so it can never be paired with this package's
        // candidate.
        installed.reset();
        continue;
      }
    }
    // "Installed:" and "Candidate:" are both ten characters long, hence the 10 here and in the
    // substr calls.
    if (trimmed.size() < 10) continue;
    if (trimmed.starts_with("Installed:")) {
      installed = std::string(text::trim_unicode(trimmed.substr(10)));
    } else if (trimmed.starts_with("Candidate:")) {
      const std::string candidate(text::trim_unicode(trimmed.substr(10)));
      // "(none)" as installed means the package is not on the server, which is no update. Skipping
      // on lets a later package in the same output answer.
      if (!installed || *installed == "(none)" || candidate == "(none)" || candidate == *installed)
        continue;
      return EngineUpdate{package, *installed, candidate};
    }
  }
  return std::nullopt;
}

// check-update exits 100 when updates wait, 0 when none do. Echoing the code as "rc=100" puts it
// in the output for read_dnf_check and lets the line itself end with 0.
std::string dnf_check_command(std::string_view package_manager) {
  return "LC_ALL=C " + std::string(package_manager) +
         " -q check-update docker-ce 2>/dev/null; echo \"rc=$?\"";
}

// The listing names only the new version, so the installed one is taken from the running server. A
// row "docker-ce.x86_64 3:27.1.0-1.el9 docker-ce-stable" gives the second word as candidate.
std::optional<EngineUpdate> read_dnf_check(std::string_view output, std::string_view server_version) {
  if (output.find("rc=100") == std::string_view::npos) return std::nullopt;
  for (const std::string_view line : split_lines(output)) {
    // The dot belongs to the match: it precedes the architecture and keeps out docker-ce-cli and
    // the other docker-ce- packages.
    if (!line.starts_with("docker-ce.")) continue;
    const auto fields = text::split_unicode_words(line);
    if (fields.size() < 2) continue;
    return EngineUpdate{"docker-ce", std::string(server_version), std::string(fields[1])};
  }
  return std::nullopt;
}

// The managers that upgrade_script has a form for; apk can install the engine but is not among
// them.
bool is_update_package_manager(std::string_view pm) {
  return pm == "apt-get" || pm == "dnf" || pm == "yum";
}

// The distribution's docker.io is upgraded alone; otherwise the docker-ce set goes together.
// --only-upgrade leaves out packages that are not installed, so naming the rootless extras does
// not add them. A failed upgrade exits before the restart check.
std::string upgrade_script(std::string_view package_manager, const EngineUpdate& update) {
  std::string s;
  if (package_manager == "apt-get") {
    s = "export DEBIAN_FRONTEND=noninteractive\napt-get update && apt-get install -y --only-upgrade ";
    s += update.package == "docker.io"
             ? "docker.io"
             : "docker-ce docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin "
               "docker-ce-rootless-extras";
    s += " || exit 1\n";
  } else {
    s = text::shell_single_quote(package_manager) +
        " -y upgrade docker-ce docker-ce-cli containerd.io docker-buildx-plugin "
        "docker-compose-plugin || exit 1\n";
  }
  // A daemon still running its old binary reports the old version while the client is already new:
  // server 27.0.1 against client 27.1.0 leads to a restart, equal versions leave the containers
  // undisturbed. The final line prints the server's version, and its status is the script's.
  s +=
      "if [ \"$(docker version --format '{{.Server.Version}}' 2>/dev/null)\" != \"$(docker version "
      "--format '{{.Client.Version}}' 2>/dev/null)\" ]; then\n"
      "  echo \"==> Restarting the Docker service\"\n"
      "  if command -v systemctl >/dev/null 2>&1; then systemctl restart docker; fi\n"
      "fi\n"
      "docker version --format 'Docker Engine {{.Server.Version}}'";
  return s;
}

std::expected<ContainerAction, std::string> container_action_from_json(const json::Document& value) {
  auto index = json::decode_variant(value, container_actions, "ContainerAction");
  if (!index) return std::unexpected(index.error());
  return static_cast<ContainerAction>(*index);
}

std::string_view action_verb(ContainerAction action) {
  return container_actions[static_cast<std::size_t>(action)];
}

std::string_view action_reply(ContainerAction action) {
  static constexpr std::array<std::string_view, 6> replies{"started", "stopped", "restarted",
                                                           "paused",  "resumed", "killed"};
  return replies[static_cast<std::size_t>(action)];
}

// "--" ends the options, so the container's name is read as a name even when it starts with "-".
// Restarting web gives docker restart -- 'web'.
std::string action_command(ContainerAction action, std::string_view container) {
  return "docker " + std::string(action_verb(action)) + " -- " + text::shell_single_quote(container);
}

std::string rename_command(std::string_view container, std::string_view name) {
  return "docker rename -- " + text::shell_single_quote(container) + " " +
         text::shell_single_quote(name);
}

// The flags must stand before "--". With both set the line is docker rm -f -v -- 'web'; -v removes
// the container's anonymous volumes, not its named ones.
std::string remove_command(std::string_view container, bool force, bool volumes) {
  return std::string("docker rm") + (force ? " -f" : "") + (volumes ? " -v" : "") + " -- " +
         text::shell_single_quote(container);
}

// Names the engine and sudo itself, so the line works in a terminal without engine_prelude. Only
// sh has to exist in the container: it looks for bash and otherwise starts sh. exec replaces the
// first shell, so leaving the new one ends the session.
std::string shell_command_line(bool sudo, bool podman, std::string_view container) {
  return std::string(sudo ? "sudo " : "") + (podman ? "podman" : "docker") + " exec -it -- " +
         text::shell_single_quote(container) + " sh -c " +
         text::shell_single_quote("command -v bash >/dev/null 2>&1 && exec bash || exec sh");
}

}  // namespace quarn::docker
