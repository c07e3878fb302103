#pragma once
// Changing sites on a server: switching one on or off and deleting it (the engine's own way of
// enabling: links, Apache's site tools, a renamed file, a marked Caddy block, OpenLiteSpeed's main
// configuration) and creating one, each through the backup, test, reload and rollback script.
// They check the site they were sent before the library's answer for the server.
#include <expected>
#include <string>

#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/create_site.hpp"
#include "core/modules/webservers/ols_config.hpp"
#include "core/modules/webservers/on_server.hpp"
#include "core/modules/webservers/site.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::webservers {

struct CreatedSite {
  ApplyResult result;
  // How the new OpenLiteSpeed host was bound to a listener; empty for the other engines.
  std::string note;
};

// Kept alive by the caller: host.
runtime::Task<std::expected<ApplyResult, std::string>> toggle_site(
    std::expected<WebHost, std::string>& host, Site site, bool enable);

// Kept alive by the caller: host.
runtime::Task<std::expected<ApplyResult, std::string>> delete_site(
    std::expected<WebHost, std::string>& host, Site site);

// Kept alive by the caller: host.
runtime::Task<std::expected<CreatedSite, std::string>> create_site(
    std::expected<WebHost, std::string>& host, NewSite site);

// OpenLiteSpeed's main configuration with its digest; refused when unreadable or unbalanced.
// Kept alive by the caller: host.
runtime::Task<std::expected<OlsMainConfig, std::string>> read_ols_main_config(WebHost& host);

}  // namespace quarn::webservers
