/*
 * Reads Apache configuration text into Site records, at most one per file. An opening VirtualHost
 * line gives the ports, and the lines up to the closing one go to the directive reader, which
 * fills the same Site, so several virtual hosts in one file merge into one record. The default
 * port, the final kind and target, and a relative certificate path are settled after the last
 * line, when everything they depend on has been read.
 */
#include "core/modules/webservers/apache_sites.hpp"

#include <algorithm>

#include "core/modules/webservers/text_tools.hpp"

namespace quarn::webservers {

namespace {

bool red_hat(PackageFamily family) { return family == PackageFamily::dnf || family == PackageFamily::yum; }

// Words at spaces and tabs outside double quotes; the quotes group and are dropped.
std::vector<std::string> directive_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Set by a quote, so that `""` still counts as a word although it holds no characters.
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any || !word.empty()) words.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(std::move(word));
  return words;
}

// Offset 12 is the length of "<virtualhost". From "<VirtualHost *:80 [::1]:443>" the pieces "*:80"
// and "[::1]:443" give the ports 80 and 443.
void read_virtual_host_line(std::string_view line, Site& site) {
  std::string rest(line.size() > 12 ? line.substr(12) : std::string_view());
  rest.erase(std::remove(rest.begin(), rest.end(), '>'), rest.end());
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto space = rest.find(' ', start);
    const std::string_view piece =
        std::string_view(rest).substr(start, space == std::string::npos ? std::string::npos : space - start);
    const auto colon = piece.rfind(':');
    // The last colon comes before the port, except in a bare "[::1]", whose colons belong to the
    // address.
    if (colon != std::string_view::npos && !piece.ends_with(']')) {
      const auto port = piece.substr(colon + 1);
      if (port != "*") push_unique(site.ports, port);
    }
    if (space == std::string::npos) break;
    start = space + 1;
  }
}

void read_directive(std::string_view line, Site& site, PackageFamily family, std::string_view server_root) {
  const auto words = directive_words(line);
  if (words.size() < 2) return;
  const std::string name = ascii_lower(words[0]);
  if (name == "servername") {
    std::string host = replace_all(replace_all(words[1], "http://", ""), "https://", "");
    // The scheme has to be gone before this cut at the first colon, or only "https" would be left;
    // "shop:8443" becomes "shop".
    host = host.substr(0, host.find(':'));
    // A name not yet listed goes to the front, ahead of aliases read before it; one already listed
    // keeps its place.
    if (std::find(site.domains.begin(), site.domains.end(), host) == site.domains.end())
      site.domains.insert(site.domains.begin(), host);
  } else if (name == "serveralias") {
    for (std::size_t i = 1; i < words.size(); ++i) push_unique(site.domains, words[i]);
  } else if (name == "documentroot") {
    if (site.root.empty()) site.root = words[1];
  } else if (name == "proxypass" || name == "proxypassmatch") {
    // A "!" excludes a path from proxying, so it is no target. The first real target stays. A
    // proxy replaces a php kind found earlier, while SetHandler below changes only a site whose
    // kind is still `other`, so the order of the two directives does not matter.
    if (words.size() < 3 || words[2] == "!" || site.kind == SiteKind::proxy) return;
    site.kind = SiteKind::proxy;
    site.target = words[2];
  } else if (name == "sethandler") {
    if (words[1].starts_with("proxy:") && site.kind == SiteKind::other) {
      site.kind = SiteKind::php;
      site.target = words[1];
    }
  } else if (name == "sslengine") {
    if (ascii_lower(words[1]) == "on") site.tls = true;
  } else if (name == "sslcertificatefile") {
    site.tls = true;
    if (!site.cert_path) site.cert_path = words[1];
  } else if (name == "customlog" || name == "transferlog") {
    // A pipe or syslog target yields nothing, so a later log directive can still fill the field.
    if (!site.access_log) site.access_log = apache_log_path(family, server_root, words[1]);
  } else if (name == "errorlog") {
    if (!site.error_log) site.error_log = apache_log_path(family, server_root, words[1]);
  }
}

}  // namespace

std::optional<std::string> apache_log_path(PackageFamily family, std::string_view server_root,
                                           std::string_view target) {
  // With apt_get, "${APACHE_LOG_DIR}/error.log" becomes "/var/log/apache2/error.log"; a "${" still
  // present afterwards is a variable this code cannot resolve.
  const std::string path = replace_all(std::string(target), "${APACHE_LOG_DIR}",
                                       red_hat(family) ? "/var/log/httpd" : "/var/log/apache2");
  if (path.starts_with("|") || path.starts_with("syslog") || path.find("${") != std::string::npos)
    return std::nullopt;
  if (path.starts_with("/")) return path;
  return std::string(server_root) + "/" + path;
}

std::vector<Site> parse_apache_sites(const std::vector<SiteConfigFile>& files,
                                     const EngineService& service) {
  const std::string server_root = red_hat(service.family) ? "/etc/httpd" : "/etc/apache2";
  std::vector<Site> sites;
  for (const auto& file : files) {
    const auto slash = file.path.rfind('/');
    Site site = site_new(WebEngine::apache, file.path, file.group,
                         slash == std::string::npos ? file.path : file.path.substr(slash + 1));
    site.enabled = file.enabled;
    bool seen = false;
    bool inside = false;
    std::string_view text = file.text;
    for (std::size_t start = 0; start <= text.size();) {
      const auto end = text.find('\n', start);
      const std::string_view line =
          trim_blanks(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      start = end == std::string_view::npos ? text.size() + 1 : end + 1;
      if (line.empty() || line.starts_with("#")) continue;
      const std::string low = ascii_lower(line);
      if (low.starts_with("<virtualhost")) {
        read_virtual_host_line(line, site);
        seen = inside = true;
      } else if (low.starts_with("</virtualhost")) {
        inside = false;
      } else if (inside) {
        read_directive(line, site, service.family, server_root);
      }
    }
    if (!seen) continue;
    if (site.ports.empty()) site.ports.emplace_back("80");
    // Waits until the whole file is read because DocumentRoot may follow SetHandler. A php site
    // shows its root with the handler in brackets; without a root the target stays the handler
    // alone.
    if (site.kind == SiteKind::php && !site.root.empty()) {
      site.target = site.root + "  (" + site.target + ")";
    } else if (site.kind == SiteKind::other && !site.root.empty()) {
      site.kind = SiteKind::static_files;
      site.target = site.root;
    }
    if (site.cert_path && !site.cert_path->starts_with("/")) site.cert_path = server_root + "/" + *site.cert_path;
    sites.push_back(std::move(site));
  }
  return sites;
}

}  // namespace quarn::webservers
