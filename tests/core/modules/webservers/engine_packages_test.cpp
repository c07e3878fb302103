#include "core/modules/webservers/engine_packages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/modules/webservers/scripts.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

TEST(EnginePackages, UpgradeAndRemovalScripts) {
  const std::string head(web_script_prelude());
  const std::string apt_nginx =
      "pkgs=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' 'nginx' 'nginx-*' 'libnginx-mod-*' 2>/dev/null | awk "
      "'$2 ~ /^i/ {print $1}' | tr '\\n' ' ')\n"
      "[ -n \"$pkgs\" ] || pkgs='nginx'\n";
  EXPECT_EQ(upgrade_script(WebEngine::nginx, PackageFamily::apt_get, "nginx"),
            head + apt_nginx +
                "echo \"Upgrading: $pkgs\"\nexport DEBIAN_FRONTEND=noninteractive\n"
                "apt-get install -y --only-upgrade -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold $pkgs\n");
  EXPECT_EQ(upgrade_script(WebEngine::apache, PackageFamily::dnf, "httpd"), head + "dnf upgrade -y 'httpd'\n");
  EXPECT_EQ(upgrade_script(WebEngine::apache, PackageFamily::yum, "httpd"), head + "yum update -y 'httpd'\n");
  EXPECT_EQ(upgrade_script(WebEngine::caddy, PackageFamily::apk, "caddy"), head + "apk add --upgrade 'caddy'\n");
  EXPECT_EQ(upgrade_script(WebEngine::caddy, PackageFamily::none, "caddy"),
            head + "echo 'No supported package manager found.'; false\n");

  EXPECT_EQ(uninstall_script({"nginx", WebEngine::nginx, PackageFamily::apt_get}, "nginx"),
            head + "qn_svc stop 'nginx' 2>&1; qn_svc disable 'nginx' 2>&1\n" + apt_nginx +
                "echo \"Removing packages: $pkgs\"\nexport DEBIAN_FRONTEND=noninteractive\napt-get remove -y $pkgs\n"
                "rc=$?\nif [ $rc -eq 0 ]; then echo; echo 'Nginx was removed. Configuration in /etc/nginx and all site files "
                "(document roots, logs) are kept.'; fi\nexit $rc\n");
  const std::string httpd = uninstall_script({"httpd", WebEngine::apache, PackageFamily::dnf}, "httpd");
  EXPECT_NE(httpd.find("dnf remove -y 'httpd'\n"), std::string::npos);
  EXPECT_NE(httpd.find("Configuration in /etc/httpd and"), std::string::npos);
  EXPECT_NE(uninstall_script({"apache2", WebEngine::apache, PackageFamily::apt_get}, "apache2")
                .find("'apache2' 'apache2-bin' 'apache2-data' 'apache2-utils' 'libapache2-mod-*'"),
            std::string::npos);
  EXPECT_NE(uninstall_script({"lshttpd", WebEngine::ols, PackageFamily::apk}, "openlitespeed").find("apk del 'openlitespeed'\n"),
            std::string::npos);
  EXPECT_EQ(removal_kept_text(WebEngine::ols, PackageFamily::apt_get),
            "The package leaves copies of its configuration in /usr/local/lsws/conf (httpd_config.conf0, vhconf.conf0); "
            "virtual host files are kept.");
  for (const auto& script : {httpd, upgrade_script(WebEngine::nginx, PackageFamily::apt_get, "it's")}) {
    test::TempDir dir;
    std::ofstream(dir.path() + "/s.sh") << script;
    EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  }
}

}  // namespace
}  // namespace quarn::webservers
