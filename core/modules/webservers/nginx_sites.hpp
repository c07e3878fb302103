#pragma once
// nginx's site files as sites: one site per file that has a server block.
#include <vector>

#include "core/modules/webservers/site.hpp"

namespace quarn::webservers {

std::vector<Site> parse_nginx_sites(const std::vector<SiteConfigFile>& files);

}  // namespace quarn::webservers
