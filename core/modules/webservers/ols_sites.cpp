/*
 * Builds the list of OpenLiteSpeed sites by joining three sources. The file of group "main"
 * supplies the virtual hosts and the listeners; listener_map first turns the listeners into a
 * table keyed by virtual host name, and parse_ols_sites then looks up each host there. Last, the
 * host's own file is found among the given files by its expanded path, and what it says is laid
 * over what the listeners gave. Paths go through expand_ols_path before they are stored or
 * compared.
 */
#include "core/modules/webservers/ols_sites.hpp"

#include <map>
#include <optional>

#include "core/modules/webservers/block_config.hpp"
#include "core/modules/webservers/text_tools.hpp"

namespace quarn::webservers {

namespace {

constexpr std::string_view server_root = "/usr/local/lsws";

// What the listeners together say about one virtual host. The certificate path is kept as written
// and is expanded only when the site is built.
struct Mapped {
  std::vector<std::string> domains;
  std::vector<std::string> ports;
  std::optional<std::string> certificate;
  bool secure = false;
};

// The second word of the first directive of that name, when it has one.
std::optional<std::string> value_of(const std::vector<const ConfigDirective*>& found) {
  if (found.empty() || found[0]->words.size() < 2) return std::nullopt;
  return found[0]->words[1];
}

// Unlike value_of, this passes over directives without a value and goes on to the next one of that
// name.
std::optional<std::string> first_value(const std::vector<const ConfigDirective*>& found) {
  for (const auto* d : found)
    if (d->words.size() >= 2) return d->words[1];
  return std::nullopt;
}

std::map<std::string, Mapped> listener_map(const std::vector<ConfigDirective>& top) {
  std::map<std::string, Mapped> map;
  for (const auto* listener : find_directives(top, "listener")) {
    const std::string address = value_of(find_directives(listener->children, "address")).value_or("");
    // "*:443" gives "443"; an address without a colon is taken whole as the port, and a missing
    // one leaves no port to add.
    const auto colon = address.rfind(':');
    const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    const bool secure = value_of(find_directives(listener->children, "secure")) == "1";
    const auto certificate = first_value(find_directives(listener->children, "certFile"));
    for (const auto* line : find_directives(listener->children, "map")) {
      if (line->words.size() < 2) continue;
      // The entry is created even when the line names no domains, so such a host still counts as
      // mapped and stays enabled.
      Mapped& entry = map[line->words[1]];
      std::string rest;
      // Domains may be parted by commas, blanks or both, so the words are joined again and cut at
      // either. "a.com, b.com" yields "a.com", an empty piece between comma and blank that is
      // dropped, and "b.com".
      for (std::size_t i = 2; i < line->words.size(); ++i) rest += (i > 2 ? " " : "") + line->words[i];
      std::size_t start = 0;
      while (start <= rest.size()) {
        const auto end = rest.find_first_of(", ", start);
        const auto piece = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) push_unique(entry.domains, piece);
        if (end == std::string::npos) break;
        start = end + 1;
      }
      if (!port.empty()) push_unique(entry.ports, port);
      if (secure) {
        entry.secure = true;
        // The first secure listener that has a certificate decides; later ones do not replace it,
        // and a certificate on a listener that is not secure is left aside.
        if (!entry.certificate && certificate) entry.certificate = certificate;
      }
    }
  }
  return map;
}

}  // namespace

// With the name "Example", "$SERVER_ROOT/conf/$VH_NAME.conf" becomes
// "/usr/local/lsws/conf/Example.conf". An empty path becomes the server root with a slash. Slashes
// are collapsed until no pair is left, so a root ending in "/" can be followed by "/html".
std::string expand_ols_path(std::string_view name, std::string_view vh_root, std::string_view path) {
  std::string out = replace_all(std::string(path), "$VH_NAME", name);
  out = replace_all(std::move(out), "$SERVER_ROOT", server_root);
  out = replace_all(std::move(out), "$VH_ROOT", vh_root);
  if (out.empty() || out[0] != '/') out = std::string(server_root) + "/" + out;
  while (out.find("//") != std::string::npos) out = replace_all(std::move(out), "//", "/");
  return out;
}

std::vector<Site> parse_ols_sites(const std::vector<SiteConfigFile>& files) {
  const SiteConfigFile* main = nullptr;
  for (const auto& file : files)
    if (file.group == "main") {
      main = &file;
      break;
    }
  if (!main) return {};
  const auto top = parse_block_config(main->text, BlockSyntax::line);
  const auto map = listener_map(top);
  std::vector<Site> sites;
  for (const auto* host : find_directives(top, "virtualhost")) {
    if (host->words.size() < 2) continue;
    const std::string& name = host->words[1];
    // The root is worked out first, with an empty $VH_ROOT, because the paths below may refer to
    // it.
    const std::string root = expand_ols_path(name, "", value_of(find_directives(host->children, "vhRoot")).value_or(""));
    const std::string config = expand_ols_path(
        name, root,
        value_of(find_directives(host->children, "configFile")).value_or("conf/vhosts/" + name + "/vhconf.conf"));
    Site site = site_new(WebEngine::ols, config, "ols", name);
    if (const auto mapped = map.find(name); mapped != map.end()) {
      site.domains = mapped->second.domains;
      site.ports = mapped->second.ports;
      site.tls = mapped->second.secure;
      if (mapped->second.certificate) site.cert_path = expand_ols_path(name, root, *mapped->second.certificate);
    } else {
      // A virtual host that no listener maps is still listed, but as disabled.
      site.enabled = false;
    }
    const SiteConfigFile* own = nullptr;
    for (const auto& file : files)
      if (file.path == config) {
        own = &file;
        break;
      }
    if (own) {
      // The file's directives are hung under an empty one because the deep search below starts
      // from a single directive.
      ConfigDirective vhost;
      vhost.children = parse_block_config(own->text, BlockSyntax::line);
      if (const auto doc_root = value_of(find_directives(vhost.children, "docRoot"))) {
        site.root = expand_ols_path(name, root, *doc_root);
        site.kind = SiteKind::static_files;
        site.target = site.root;
      }
      if (const auto log = value_of(find_directives(vhost.children, "errorlog")))
        site.error_log = expand_ols_path(name, root, *log);
      if (const auto log = value_of(find_directives(vhost.children, "accesslog")))
        site.access_log = expand_ols_path(name, root, *log);
      // Searched at any depth, since the certificate may sit in a nested block. It replaces the
      // listener's certificate and marks the site as TLS even when no mapping listener is secure.
      if (const auto cert = value_of(find_directives_deep(vhost, "certFile"))) {
        site.tls = true;
        site.cert_path = expand_ols_path(name, root, *cert);
      }
    } else if (!root.empty()) {
      site.target = root;
    }
    sites.push_back(std::move(site));
  }
  return sites;
}

}  // namespace quarn::webservers
