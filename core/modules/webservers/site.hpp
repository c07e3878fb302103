#pragma once
// One web site, whatever web server serves it, as the site readers build it from configuration
// files, and the configuration file record the site dump hands them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/webservers/detection.hpp"

namespace quarn::webservers {

enum class SiteKind { static_files, php, proxy, other };

std::string_view site_kind_text(SiteKind kind);

struct Site {
  WebEngine engine = WebEngine::nginx;
  std::string path;
  std::string group;
  std::string name;
  std::vector<std::string> domains;
  std::vector<std::string> ports;
  SiteKind kind = SiteKind::other;
  std::string target;
  std::string root;
  bool enabled = true;
  bool tls = false;
  bool tls_automatic = false;
  std::optional<std::string> cert_path;
  std::optional<std::string> access_log;
  std::optional<std::string> error_log;
  std::optional<std::string> block_header;
  std::uint64_t block_index = 0;
};

// One dumped configuration file.
struct SiteConfigFile {
  std::string path;
  bool enabled = false;
  std::string group;
  std::string text;
};

Site site_new(WebEngine engine, std::string path, std::string group, std::string name);
void push_unique(std::vector<std::string>& list, std::string_view text);

json::Document site_to_json(const Site& site);
// A site as the list wrote it (its extra keys ignored), or as an array of the 17 fields in order.
std::expected<Site, std::string> read_site(const json::Document& value);

}  // namespace quarn::webservers
