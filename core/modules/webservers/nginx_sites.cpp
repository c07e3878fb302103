/*
 * Turns nginx configuration files into site entries, at most one per file. Each file is parsed
 * into a directive tree, its server blocks are merged one after another into the same Site by
 * read_server, and the defaults and relative paths are settled once all blocks are read. Files
 * without a server block give no entry.
 */
#include "core/modules/webservers/nginx_sites.hpp"

#include <algorithm>

#include "core/modules/webservers/block_config.hpp"

namespace quarn::webservers {

namespace {

// The listen port: the part after the last ":" when it is a 32-bit unsigned number as written,
// else a whole "unix:" address, else 80.
std::string listen_port(const std::string& address) {
  const auto colon = address.rfind(':');
  std::string_view part = colon == std::string::npos ? std::string_view(address)
                                                      : std::string_view(address).substr(colon + 1);
  std::string_view digits = part;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (number) {
    unsigned long long value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Stopping at the first value above the 32-bit limit also keeps the 64-bit sum from
      // overflowing, however many digits follow.
      if (value > 4294967295ULL) {
        number = false;
        break;
      }
    }
  }
  if (number) return std::string(part);
  if (address.starts_with("unix:")) return address;
  return "80";
}

// The first word is the directive's name, so two words mean it has an argument and words[1] may be
// read.
const ConfigDirective* first_with_argument(const std::vector<const ConfigDirective*>& list) {
  for (const auto* directive : list)
    if (directive->words.size() >= 2) return directive;
  return nullptr;
}

// The first uwsgi_pass with an address, or when there is none the first such grpc_pass.
const ConfigDirective* upstream_pass(const ConfigDirective& server) {
  if (const auto* uwsgi = first_with_argument(find_directives_deep(server, "uwsgi_pass"))) return uwsgi;
  return first_with_argument(find_directives_deep(server, "grpc_pass"));
}

// Called once per server block on a shared Site. Domains and ports add up and tls stays set once
// found, while the certificate, root and logs keep the first value met.
void read_server(const ConfigDirective& server, Site& site) {
  for (const auto* names : find_directives(server.children, "server_name"))
    for (std::size_t i = 1; i < names->words.size(); ++i) push_unique(site.domains, names->words[i]);
  for (const auto* listen : find_directives(server.children, "listen")) {
    if (listen->words.size() < 2) continue;
    push_unique(site.ports, listen_port(listen->words[1]));
    for (std::size_t i = 1; i < listen->words.size(); ++i)
      if (listen->words[i] == "ssl" || listen->words[i] == "quic") site.tls = true;
  }
  if (const auto certificates = find_directives(server.children, "ssl_certificate");
      !certificates.empty() && certificates[0]->words.size() >= 2) {
    site.tls = true;
    if (!site.cert_path) site.cert_path = certificates[0]->words[1];
  }
  if (site.root.empty()) {
    // A root directly in the server block is preferred; one nested deeper, as in a location, is
    // used only when there is none.
    auto roots = find_directives(server.children, "root");
    if (roots.empty()) roots = find_directives_deep(server, "root");
    if (!roots.empty() && roots[0]->words.size() >= 2) site.root = roots[0]->words[1];
  }
  // With "access_log off" the field stays empty, so a later block of the same file can still fill
  // it.
  if (const auto* access = first_with_argument(find_directives(server.children, "access_log")))
    if (access->words[1] != "off" && !site.access_log) site.access_log = access->words[1];
  if (const auto* error = first_with_argument(find_directives(server.children, "error_log")))
    if (!site.error_log) site.error_log = error->words[1];
  // Once a block has made the site a proxy or PHP site, later blocks leave that alone. A first
  // block that only redirects does not settle it, so a proxy_pass in the second still counts.
  if (site.kind == SiteKind::static_files || site.kind == SiteKind::other) {
    if (const auto* proxy = first_with_argument(find_directives_deep(server, "proxy_pass"))) {
      site.kind = SiteKind::proxy;
      site.target = proxy->words[1];
    } else if (const auto* fastcgi = first_with_argument(find_directives_deep(server, "fastcgi_pass"))) {
      site.kind = SiteKind::php;
      site.target = fastcgi->words[1];
    } else if (const auto* other = upstream_pass(server)) {
      site.kind = SiteKind::proxy;
      site.target = other->words[1];
    } else if (!site.root.empty()) {
      site.kind = SiteKind::static_files;
    }
  }
}

// Values that name no single readable file are dropped: syslog targets, /dev/null and paths
// containing a variable. A relative "logs/a.log" becomes "/usr/share/nginx/logs/a.log".
std::optional<std::string> log_path(std::optional<std::string> path) {
  if (!path) return path;
  if (path->starts_with("syslog:") || *path == "/dev/null" || path->find('$') != std::string::npos)
    return std::nullopt;
  if (!path->starts_with("/")) return "/usr/share/nginx/" + *path;
  return path;
}

}  // namespace

std::vector<Site> parse_nginx_sites(const std::vector<SiteConfigFile>& files) {
  std::vector<Site> sites;
  for (const auto& file : files) {
    ConfigDirective top;
    top.children = parse_block_config(file.text, BlockSyntax::block);
    std::vector<const ConfigDirective*> servers;
    for (const auto* server : find_directives_deep(top, "server"))
      if (server->words.size() < 2) servers.push_back(server);
    if (servers.empty()) continue;
    const auto slash = file.path.rfind('/');
    Site site = site_new(WebEngine::nginx, file.path, file.group,
                         slash == std::string::npos ? file.path : file.path.substr(slash + 1));
    site.enabled = file.enabled;
    for (const auto* server : servers) read_server(*server, site);
    if (site.ports.empty()) site.ports.emplace_back("80");
    if (site.kind == SiteKind::static_files) site.target = site.root;
    else if (site.kind == SiteKind::php && !site.root.empty()) site.target = site.root + "  (" + site.target + ")";
    if (site.cert_path && !site.cert_path->starts_with("/")) site.cert_path = "/etc/nginx/" + *site.cert_path;
    site.access_log = log_path(std::move(site.access_log));
    site.error_log = log_path(std::move(site.error_log));
    sites.push_back(std::move(site));
  }
  return sites;
}

}  // namespace quarn::webservers
