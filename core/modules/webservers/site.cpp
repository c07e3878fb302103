/*
 * Converts a web site record to and from JSON and holds small helpers for building one. Writing
 * goes field by field into an object, with the engine and kind as text. Reading accepts such an
 * object or an array in declaration order, and both forms fill one Site through the same decoders.
 * The name tables, the text functions and the enumerators have to agree, or a written site no
 * longer reads back as the same one.
 */
#include "core/modules/webservers/site.hpp"

#include <algorithm>
#include <array>

#include "core/json/fields.hpp"

namespace quarn::webservers {

namespace {

// The position found in this table is cast straight to WebEngine, so the order here must follow
// the enumerators.
constexpr std::array<std::string_view, 4> engine_names = {"nginx", "apache", "caddy", "ols"};
// The same rule holds for SiteKind: "php" sits at position 1, the value of SiteKind::php. The
// words must also equal those of site_kind_text.
constexpr std::array<std::string_view, 4> kind_names = {"static", "php", "proxy", "other"};

// Wraps a reference so that overload resolution picks the name-table decoder, and the result lands
// directly in the Site being read.
struct EngineField {
  WebEngine& out;
};
struct KindField {
  SiteKind& out;
};

json::Status decode(const json::Document& value, EngineField field) {
  auto index = json::decode_variant(value, engine_names, "WebEngine");
  if (!index) return std::unexpected(index.error());
  field.out = static_cast<WebEngine>(*index);
  return {};
}

json::Status decode(const json::Document& value, KindField field) {
  auto index = json::decode_variant(value, kind_names, "SiteKind");
  if (!index) return std::unexpected(index.error());
  field.out = static_cast<SiteKind>(*index);
  return {};
}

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
  // Reached only by a value that is none of the enumerators, such as one cast from a stray number.
  return "other";
}

// Fields not passed here keep their defaults: enabled, no TLS, kind "other", block index 0.
Site site_new(WebEngine engine, std::string path, std::string group, std::string name) {
  Site site;
  site.engine = engine;
  site.path = std::move(path);
  site.group = std::move(group);
  site.name = std::move(name);
  return site;
}

// Compares exactly, case included, and keeps the order in which texts were first seen.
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

std::expected<Site, std::string> read_site(const json::Document& value) {
  Site site;
  EngineField engine{site.engine};
  KindField kind{site.kind};
  if (value.is_array()) {
    if (value.size() != 17)
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct Site with 17 elements");
    using json::decode;
    json::Status done;
    std::size_t i = 0;
    // After the first failure the remaining members are not decoded, so the error returned is the
    // first one. The calls below must keep the order of the 17 elements, because the position is
    // the only thing that ties a value to its field.
    auto next = [&](auto&& member) {
      if (done) done = decode(value[i], member);
      ++i;
    };
    next(engine);
    next(site.path);
    next(site.group);
    next(site.name);
    next(site.domains);
    next(site.ports);
    next(kind);
    next(site.target);
    next(site.root);
    next(site.enabled);
    next(site.tls);
    next(site.tls_automatic);
    next(site.cert_path);
    next(site.access_log);
    next(site.error_log);
    next(site.block_header);
    next(site.block_index);
    if (!done) return std::unexpected(done.error());
    return site;
  }
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Site"));
  json::RecordReader reader("struct Site");
  reader.required("engine", engine)
      .required("path", site.path)
      .required("group", site.group)
      .required("name", site.name)
      .required("domains", site.domains)
      .required("ports", site.ports)
      .required("kind", kind)
      .required("target", site.target)
      .required("root", site.root)
      .required("enabled", site.enabled)
      .required("tls", site.tls)
      .required("tlsAutomatic", site.tls_automatic)
      .field("certPath", site.cert_path)
      .field("accessLog", site.access_log)
      .field("errorLog", site.error_log)
      .field("blockHeader", site.block_header)
      .required("blockIndex", site.block_index);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return site;
}

}  // namespace quarn::webservers
