/*
 * Asks a server about itself with one shell script and turns the answer into a record for the file
 * manager. The script prints one KEY=value line per fact, parse_capabilities sorts those lines
 * into fields by key, and to_json writes the record. A new fact therefore needs a line in the
 * script and a branch in the parser.
 */
#include "core/modules/files/capabilities.hpp"

#include <algorithm>

namespace quarn::files {

// The package manager loop stops at its first hit, so a server with both dnf and yum reports dnf.
// When getent fails, the account names are read from the files in /etc instead.
const std::string_view capabilities_script =
    R"sh(printf 'HOME=%s\n' "$HOME"; printf 'USER=%s\n' "$(id -un)"; for t in zip unzip tar gzip bzip2 xz; do command -v $t >/dev/null 2>&1 && printf '%s\n' "HAS=$t"; done; for m in apt-get dnf yum apk; do command -v $m >/dev/null 2>&1 && { printf '%s\n' "PKG=$m"; break; }; done; (getent passwd 2>/dev/null || cat /etc/passwd) | cut -d: -f1 | sed 's/^/U=/'; (getent group 2>/dev/null || cat /etc/group) | cut -d: -f1 | sed 's/^/G=/')sh";

FilesCapabilities parse_capabilities(std::string_view output) {
  FilesCapabilities caps;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first '=' splits the line, so a value may contain more of them; lines without one
    // are ignored.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (key == "HOME") {
      // A home that is not an absolute path is passed over, which leaves the default "/".
      if (!value.empty() && value[0] == '/') caps.home = value;
    } else if (key == "USER") {
      caps.user = value;
    } else if (key == "HAS") {
      caps.tools.push_back(value);
    } else if (key == "PKG") {
      caps.package_manager = value;
    } else if (key == "U") {
      if (!value.empty()) caps.users.push_back(value);
    } else if (key == "G") {
      if (!value.empty()) caps.groups.push_back(value);
    }
  }
  std::ranges::stable_sort(caps.users);
  std::ranges::stable_sort(caps.groups);
  return caps;
}

json::Document to_json(const FilesCapabilities& caps) {
  json::Document j = json::Document::object();
  j["home"] = caps.home;
  j["user"] = caps.user;
  j["tools"] = caps.tools;
  j["packageManager"] =
      caps.package_manager ? json::Document(*caps.package_manager) : json::Document(nullptr);
  j["users"] = caps.users;
  j["groups"] = caps.groups;
  return j;
}

}  // namespace quarn::files
