#pragma once
// The package side of an engine: which packages belong to it, and the scripts that update and
// remove them (run as background tasks).
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/webservers/detection.hpp"

namespace quarn::webservers {

// The apt patterns of the engine's packages ("nginx", "nginx-*", …).
std::vector<std::string_view> engine_apt_patterns(WebEngine engine);
// What a removal keeps, as told to the user afterwards.
std::string removal_kept_text(WebEngine engine, PackageFamily family);

// Head, the family's upgrade command for the engine's installed packages (the detected package
// when none is found), a newline.
std::string upgrade_script(WebEngine engine, PackageFamily family, std::string_view package);
// Head, the unit stopped and disabled, the packages removed (configuration kept), and the final
// message after a removal that worked; the exit status is the removal's.
std::string uninstall_script(const EngineService& service, std::string_view package);

// Where the Caddy and OpenLiteSpeed installs fetch from, and the Caddy key's pinned fingerprint;
// the vendors' published values, each overridable from the environment (tests serve their own).
struct InstallSources {
  std::string caddy_key_url;
  std::string caddy_list_url;
  std::string caddy_key_fingerprint;
  std::string ols_repo_script_url;
};
InstallSources install_sources_from_environment();

// Succeeds when "$qn_dl/caddy.asc" holds exactly one primary key, with the pinned fingerprint;
// otherwise says so and fails.
std::string caddy_key_check(std::string_view fingerprint);

// Head and the install template for the engine: the port checked first, installed without
// starting when it is taken, then enabled and started.
std::string install_script(const EngineService& service, const InstallSources& sources);

}  // namespace quarn::webservers
