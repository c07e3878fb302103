#pragma once
// Apache's site files as sites: one site per file that has a VirtualHost section, read line by
// line (no Include, no IfModule; directives of inner sections count for their virtual host).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/webservers/site.hpp"

namespace quarn::webservers {

std::vector<Site> parse_apache_sites(const std::vector<SiteConfigFile>& files,
                                     const EngineService& service);

// A log directive's target as a file: "${APACHE_LOG_DIR}" resolved for the family, relative
// paths under the server root; nothing for a pipe, syslog or an unknown variable.
std::optional<std::string> apache_log_path(PackageFamily family, std::string_view server_root,
                                           std::string_view target);

}  // namespace quarn::webservers
