#include "core/modules/webservers/engine_packages.hpp"

#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

namespace {

using ssh::fill;
using ssh::shell_single_quote;

std::string quoted_patterns(WebEngine engine) {
  std::string out;
  for (const auto pattern : engine_apt_patterns(engine)) {
    if (!out.empty()) out += ' ';
    out += shell_single_quote(pattern);
  }
  return out;
}

// The engine's installed packages on a Debian-family server, for `verb` ("Upgrading", …).
std::string apt_packages(WebEngine engine, std::string_view package, std::string_view verb) {
  return fill(
      "pkgs=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' {} 2>/dev/null | awk '$2 ~ /^i/ {print $1}' | tr '\\n' ' ')\n"
      "[ -n \"$pkgs\" ] || pkgs={}\n"
      "echo \"{}: $pkgs\"\n"
      "export DEBIAN_FRONTEND=noninteractive\n",
      quoted_patterns(engine), shell_single_quote(package), verb);
}

}  // namespace

std::vector<std::string_view> engine_apt_patterns(WebEngine engine) {
  switch (engine) {
    case WebEngine::nginx: return {"nginx", "nginx-*", "libnginx-mod-*"};
    case WebEngine::apache: return {"apache2", "apache2-bin", "apache2-data", "apache2-utils", "libapache2-mod-*"};
    case WebEngine::caddy: return {"caddy"};
    case WebEngine::ols: return {"openlitespeed"};
  }
  return {};
}

std::string removal_kept_text(WebEngine engine, PackageFamily family) {
  constexpr std::string_view kept = "Configuration in {} and all site files (document roots, logs) are kept.";
  switch (engine) {
    case WebEngine::nginx: return fill(kept, "/etc/nginx");
    case WebEngine::apache:
      return fill(kept, family == PackageFamily::dnf || family == PackageFamily::yum ? "/etc/httpd" : "/etc/apache2");
    case WebEngine::caddy: return fill(kept, "/etc/caddy");
    case WebEngine::ols:
      return fill("The package leaves copies of its configuration in {} (httpd_config.conf0, vhconf.conf0); virtual host "
                  "files are kept.",
                  "/usr/local/lsws/conf");
  }
  return "";
}

std::string upgrade_script(WebEngine engine, PackageFamily family, std::string_view package) {
  const std::string quoted = shell_single_quote(package);
  std::string command;
  switch (family) {
    case PackageFamily::apt_get:
      command = apt_packages(engine, package, "Upgrading") +
                "apt-get install -y --only-upgrade -o Dpkg::Options::=--force-confdef -o "
                "Dpkg::Options::=--force-confold $pkgs";
      break;
    case PackageFamily::dnf: command = fill("dnf upgrade -y {}", quoted); break;
    case PackageFamily::yum: command = fill("yum update -y {}", quoted); break;
    case PackageFamily::apk: command = fill("apk add --upgrade {}", quoted); break;
    case PackageFamily::none: command = "echo 'No supported package manager found.'; false"; break;
  }
  return std::string(web_script_prelude()) + command + "\n";
}

std::string uninstall_script(const EngineService& service, std::string_view package) {
  const std::string quoted = shell_single_quote(package);
  std::string command;
  switch (service.family) {
    case PackageFamily::apt_get: command = apt_packages(service.engine, package, "Removing packages") + "apt-get remove -y $pkgs"; break;
    case PackageFamily::dnf: command = fill("dnf remove -y {}", quoted); break;
    case PackageFamily::yum: command = fill("yum remove -y {}", quoted); break;
    case PackageFamily::apk: command = fill("apk del {}", quoted); break;
    case PackageFamily::none: command = "echo 'No supported package manager found.'; false"; break;
  }
  const std::string unit = shell_single_quote(service.service);
  const std::string message =
      fill("{} was removed. {}", engine_title(service.engine), removal_kept_text(service.engine, service.family));
  return std::string(web_script_prelude()) + fill("qn_svc stop {} 2>&1; qn_svc disable {} 2>&1\n", unit, unit) + command +
         "\n" + fill("rc=$?\nif [ $rc -eq 0 ]; then echo; echo {}; fi\nexit $rc\n", shell_single_quote(message));
}

}  // namespace quarn::webservers
