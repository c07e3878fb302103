#pragma once
// OpenLiteSpeed's sites: the virtual hosts of the main configuration, joined with the listeners
// that map them and with each virtual host's own configuration file.
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/webservers/site.hpp"

namespace quarn::webservers {

std::vector<Site> parse_ols_sites(const std::vector<SiteConfigFile>& files);

// "$VH_NAME", "$SERVER_ROOT" and "$VH_ROOT" resolved, relative paths under /usr/local/lsws,
// doubled slashes collapsed.
std::string expand_ols_path(std::string_view name, std::string_view vh_root, std::string_view path);

}  // namespace quarn::webservers
