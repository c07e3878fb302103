#pragma once
// The site listing: each engine's dump script and the reading of its dump, the certificate keys
// of the listed sites, the script that reads their end dates and its reader, and the answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/webservers/site.hpp"

namespace quarn::webservers {

// The head, the record functions, "emit" and the engine's dump lines: one "@@F" record per file
// (path and content in base64, enabled flag, group), ending with the "@@END" record.
std::string site_listing_script(WebEngine engine);

struct SiteDump {
  std::vector<SiteConfigFile> files;
  bool complete = false;  // the "@@END" record came and every file record read
};
SiteDump parse_site_dump(std::string_view output);

// The engine's reader over its dumped files.
std::vector<Site> read_engine_sites(WebEngine engine, const std::vector<SiteConfigFile>& files,
                                    const EngineService& service);

// A name a public certificate can be issued for: a dot, only ASCII letters, digits, "-" and
// ".", and not only digits and dots.
bool is_public_domain_name(std::string_view name);

// "file:" and the certificate path; else for Caddy's automatic TLS "caddy:" and the first public
// domain; else none.
std::optional<std::string> cert_key(const Site& site);

// The script printing one "@@C" record for each key: the key and its end date, both in base64.
std::string cert_expiry_script(const std::vector<std::string>& keys);
// The next field of a ":"-separated text that reads as a signed 64-bit number, from `at` on.
std::optional<std::int64_t> next_integer_field(std::string_view text, std::size_t& at);
// The end dates read from the script's output, in seconds since 1970 (UTC).
std::map<std::string, std::int64_t> parse_cert_dates(std::string_view output);

json::Document listed_site_to_json(const Site& site);
json::Document site_listing_to_json(const std::vector<Site>& sites,
                                    const std::vector<std::string>& errors,
                                    const std::map<std::string, std::int64_t>& cert_dates);

}  // namespace quarn::webservers
