#pragma once
// A new site from a short description: its checks, the name its files take, where each engine
// keeps it, the configuration texts, the document root with a placeholder page, the choice of an
// OpenLiteSpeed listener, and the scripts that write, enable, test and, on failure, remove it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/ols_config.hpp"

namespace quarn::webservers {

enum class NewSiteKind { static_files, php, proxy };

struct NewSite {
  std::optional<WebEngine> engine;  // none: nginx
  std::vector<std::string> domains;
  NewSiteKind type = NewSiteKind::static_files;
  std::string root;
  std::string php_socket;
  std::string proxy_target;
};

std::expected<NewSite, std::string> read_new_site(const json::Document& value);

std::string site_name_from_domains(const std::vector<std::string>& domains);
// The first refusal of the description, in the order the checks run; nothing when it is sound.
std::optional<std::string> new_site_error(const NewSite& site);

// The configuration file of an nginx or Apache site ("/etc/caddy/Caddyfile" for Caddy).
std::string new_site_config_path(const NewSite& site, const WebDetection& detection);
// The site block (Caddy) or file text (nginx, Apache).
std::string new_site_config_text(const NewSite& site, const WebDetection& detection);
// Makes the document root when missing, puts a placeholder page into an empty one, and hands a
// folder it made to the web user (when given). Empty for proxies.
std::string document_root_script(const NewSite& site, std::string_view web_user);
// The whole script for nginx, Apache or Caddy; the configuration text is its standard input.
std::string create_site_script(const NewSite& site, const WebDetection& detection);

// OpenLiteSpeed: the listener that will serve the site, and the note that says so.
struct OlsListenerChoice {
  std::string name;
  std::uint16_t port = 80;
  bool is_new = false;
  std::optional<std::size_t> close_line;  // the existing listener's closing line
  std::string note;
};

// The lines of the main configuration, without the piece after a final newline.
std::vector<std::string> ols_config_lines(std::string_view text);
std::optional<std::string> ols_site_exists_error(const std::vector<std::string>& lines, std::string_view name);
OlsListenerChoice choose_ols_listener(const std::vector<std::string>& lines, const WebDetection& detection);
std::string ols_main_config_with_site(std::vector<std::string> lines, const NewSite& site, std::string_view name,
                                      const OlsListenerChoice& choice);
std::string ols_vhost_config_text(const NewSite& site, std::string_view name);
std::string ols_create_script(const NewSite& site, std::string_view name, const EngineService& service,
                              std::string_view digest, std::string_view main_config);

json::Document create_site_result_to_json(const json::Document& result, std::string_view note);

}  // namespace quarn::webservers
