#include "core/modules/webservers/site.hpp"

#include <algorithm>

namespace quarn::webservers {

namespace {

json::Document optional_text(const std::optional<std::string>& text) {
  return text ? json::Document(*text) : json::Document(nullptr);
}

}  // namespace

std::string_view site_kind_text(SiteKind kind) {
  switch (kind) {
    case SiteKind::static_files: return "static";
    case SiteKind::php: return "php";
    case SiteKind::proxy: return "proxy";
    case SiteKind::other: return "other";
  }
  return "other";
}

Site site_new(WebEngine engine, std::string path, std::string group, std::string name) {
  Site site;
  site.engine = engine;
  site.path = std::move(path);
  site.group = std::move(group);
  site.name = std::move(name);
  return site;
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

json::Document site_to_json(const Site& site) {
  json::Document out = json::Document::object();
  out["engine"] = engine_text(site.engine);
  out["path"] = site.path;
  out["group"] = site.group;
  out["name"] = site.name;
  out["domains"] = site.domains;
  out["ports"] = site.ports;
  out["kind"] = site_kind_text(site.kind);
  out["target"] = site.target;
  out["root"] = site.root;
  out["enabled"] = site.enabled;
  out["tls"] = site.tls;
  out["tlsAutomatic"] = site.tls_automatic;
  out["certPath"] = optional_text(site.cert_path);
  out["accessLog"] = optional_text(site.access_log);
  out["errorLog"] = optional_text(site.error_log);
  out["blockHeader"] = optional_text(site.block_header);
  out["blockIndex"] = site.block_index;
  return out;
}

}  // namespace quarn::webservers
