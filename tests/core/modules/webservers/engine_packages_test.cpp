/*
 * Checks the scripts that install, upgrade and remove a web server for several pairs of engine and
 * package manager, and runs the Caddy key check under dash. Upgrade and removal share one apt
 * snippet that collects package names in $pkgs, so a change to it shows in both. Install scripts
 * are searched for fragments instead of being compared whole, and their order matters only where
 * two positions are compared. A sample of the finished scripts is parsed by dash -n, so no package
 * is touched and nothing is downloaded.
 */
#include "core/modules/webservers/engine_packages.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/modules/webservers/scripts.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

TEST(EnginePackages, UpgradeAndRemovalScripts) {
  const std::string head(web_script_prelude());
  // dpkg-query also lists matching packages that were removed but left configuration behind. The
  // awk filter keeps states that begin with i, so "nginx ii" passes and "nginx-common rc" does
  // not, and tr puts the names on one line. If nothing is left, the plain package name is used.
  const std::string apt_nginx =
      "pkgs=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' 'nginx' 'nginx-*' 'libnginx-mod-*' 2>/dev/null | awk "
      "'$2 ~ /^i/ {print $1}' | tr '\\n' ' ')\n"
      "[ -n \"$pkgs\" ] || pkgs='nginx'\n";
  // $pkgs stays unquoted so that the shell splits it into one argument per package. With
  // --only-upgrade apt installs no package that is absent, and the two Dpkg options settle changed
  // configuration files without a prompt, keeping the local version where dpkg has no default
  // action.
  EXPECT_EQ(upgrade_script(WebEngine::nginx, PackageFamily::apt_get, "nginx"),
            head + apt_nginx +
                "printf '%s\\n' \"Upgrading: $pkgs\"\nexport DEBIAN_FRONTEND=noninteractive\n"
                "apt-get install -y --only-upgrade -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold $pkgs\n");
  EXPECT_EQ(upgrade_script(WebEngine::apache, PackageFamily::dnf, "httpd"), head + "dnf upgrade -y 'httpd'\n");
  EXPECT_EQ(upgrade_script(WebEngine::apache, PackageFamily::yum, "httpd"), head + "yum update -y 'httpd'\n");
  EXPECT_EQ(upgrade_script(WebEngine::caddy, PackageFamily::apk, "caddy"), head + "apk add --upgrade 'caddy'\n");
  // The closing false gives the script a failing status; echo alone would make it look like a
  // successful upgrade.
  EXPECT_EQ(upgrade_script(WebEngine::caddy, PackageFamily::none, "caddy"),
            head + "echo 'No supported package manager found.'; false\n");

  // The semicolons let the removal go on even if the service cannot be stopped or disabled.
  // apt-get remove, unlike purge, leaves the configuration files that the message promises to
  // keep. rc is taken right after it, because the test and the echo would overwrite the status.
  EXPECT_EQ(uninstall_script({"nginx", WebEngine::nginx, PackageFamily::apt_get}, "nginx"),
            head + "qn_svc stop 'nginx' 2>&1; qn_svc disable 'nginx' 2>&1\n" + apt_nginx +
                "printf '%s\\n' \"Removing packages: $pkgs\"\nexport DEBIAN_FRONTEND=noninteractive\napt-get remove -y $pkgs\n"
                "rc=$?\nif [ $rc -eq 0 ]; then echo; echo 'Nginx was removed. Configuration in /etc/nginx and all site files "
                "(document roots, logs) are kept.'; fi\nexit $rc\n");
  // The directory named in the closing message depends on the package family as well as the
  // engine: Apache under dnf keeps its configuration in /etc/httpd.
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
  // The package name with a quote in it goes through the apt snippet, where it stands next to
  // awk's own quotes, so a slip in the quoting would show up as a syntax error.
  for (const auto& script : {httpd, upgrade_script(WebEngine::nginx, PackageFamily::apt_get, "it's")}) {
    test::TempDir dir;
    std::ofstream(dir.path() + "/s.sh") << script;
    EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  }
}

TEST(EnginePackages, InstallScripts) {
  // The fields are filled by position: the address of the Caddy key, that of its apt list, the
  // key's fingerprint, and the address of the setup script for OpenLiteSpeed's repository.
  const InstallSources sources{"https://keys.example/caddy.asc", "http://127.0.0.1:8000/caddy.list", "ABCDEF0123",
                               "http://repo.example/setup.sh"};
  // The script picks its branch when it runs, so the apt-get, dnf|yum and apk lines are all
  // expected although apt_get is passed here.
  const std::string nginx = install_script({"nginx", WebEngine::nginx, PackageFamily::apt_get}, sources);
  for (const std::string& part : std::vector<std::string>{
           "  apt-get) apt-get update && apt-get install -y nginx ;;\n",
           "  dnf|yum) $fam install -y nginx ;;\n",
           "  apk) apk add --no-cache nginx ;;\n",
           "owner() { ss -ltnpH \"sport = :80\" 2>/dev/null",
           "NOTE: port 80 is already in use by $busy. Nginx will be installed but not started.",
           "trap cleanup EXIT\n# dash runs no EXIT trap on a signal: leave through exit, so the clean-up still runs.\n"
           "trap 'exit 1' HUP INT TERM\n",
           "for c in nginx; do\n", "[ -n \"$svc\" ] || svc='nginx'\n",
           "WARNING: stop $now (or change the listen port of one of them), then start Nginx.\"\n"})
    EXPECT_NE(nginx.find(part), std::string::npos) << part;
  EXPECT_EQ(nginx.find("__"), std::string::npos);

  const std::string caddy = install_script({"caddy", WebEngine::caddy, PackageFamily::apt_get}, sources);
  // The expected check comes from caddy_key_check, the function that CaddyKeyCheck runs below, so
  // the installer is held to the same text. It sits in an && chain, which means that a refused key
  // stops the steps after it.
  for (const std::string& part : std::vector<std::string>{
           "qn_dl=$(mktemp -d) && mkdir -m 700 \"$qn_dl/gnupg\"",
           "curl --proto '=https' -fsSL 'https://keys.example/caddy.asc' -o \"$qn_dl/caddy.asc\"",
           "  && " + caddy_key_check("ABCDEF0123") + " \\\n",
           "curl --proto '=http' -fsSL 'http://127.0.0.1:8000/caddy.list' -o \"$qn_dl/caddy.list\"",
           "$fam install -y 'dnf-command(copr)' && $fam copr enable -y @caddy/caddy && $fam install -y caddy"})
    EXPECT_NE(caddy.find(part), std::string::npos) << part;
  // The keyring and the list are written only after the fingerprint check.
  EXPECT_LT(caddy.find("pinned fingerprint"), caddy.find("-o /usr/share/keyrings/caddy-stable-archive-keyring.gpg"));
  EXPECT_LT(caddy.find("pinned fingerprint"), caddy.find("/etc/apt/sources.list.d/caddy-stable.list"));

  const std::string ols = install_script({"lshttpd", WebEngine::ols, PackageFamily::apt_get}, sources);
  // bash follows curl through &&, so a failed download leaves no script to run.
  EXPECT_NE(ols.find("curl --proto '=https' -fsSL 'http://repo.example/setup.sh' -o \"$qn_dl/litespeed-repo.sh\" && bash "
                     "\"$qn_dl/litespeed-repo.sh\""),
            std::string::npos)
      << "plain http only from this host itself, so curl refuses it";
  EXPECT_NE(ols.find("ss -ltnH \"sport = :8088\""), std::string::npos);
  EXPECT_NE(ols.find("apk) echo 'OpenLiteSpeed does not publish Alpine packages.'; false ;;"), std::string::npos);
  // The setup script belongs in the $qn_dl directory; a fixed name in /tmp could already exist or
  // be shared by two runs.
  EXPECT_EQ(ols.find("/tmp/quarn-litespeed-repo.sh"), std::string::npos);
  // Plain http only for this host itself; any other address gets curl's https-only rule.
  for (const auto& [url, proto] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:8765/setup.sh", "'=http'"},
           {"http://localhost/setup.sh", "'=http'"},
           {"http://[::1]:80/s", "'=http'"},
           {"http://127.10.0.1", "'=http'"},
           {"http://127.evil.example/setup.sh", "'=https'"},
           {"http://127.0.0.1.evil.example/s", "'=https'"},
           {"http://127.0.0.1@evil.example/s", "'=https'"},
           {"http://localhost.evil.example/s", "'=https'"},
           {"http://[::1].evil.example/s", "'=https'"},
           {"https://127.0.0.1/s", "'=https'"},
       }) {
    const std::string script = install_script({"lshttpd", WebEngine::ols, PackageFamily::apt_get},
                                              {"https://k.example", "https://l.example", "AB", url});
    EXPECT_NE(script.find("curl --proto " + proto + " -fsSL '" + url + "'"), std::string::npos) << url;
  }
  for (const auto& script : {nginx, caddy, ols}) {
    test::TempDir dir;
    std::ofstream(dir.path() + "/s.sh") << script;
    EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  }
}

// The key check against what gpg prints for a keyring file (captured from gpg 2.2 of Debian 12),
// served by a stand-in gpg: one primary key with the pinned fingerprint (and a subkey) passes; a
// second key beside it, another key, or nothing gpg could read are refused.
TEST(EnginePackages, CaddyKeyCheck) {
  constexpr std::string_view pinned = "49BBFED69EAE9BF62E64AD99D9256318506B293A";
  constexpr std::string_view refusal = "The Caddy repository key does not have the pinned fingerprint; nothing was installed.\n";
  struct Case {
    // Name of the fixture that gpg's output is taken from; empty means that gpg prints nothing.
    std::string listing;
    std::string_view fingerprint;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"gpg_show_keys_pinned.txt", pinned, true},
      {"gpg_show_keys_pinned_and_other.txt", pinned, false},
      {"gpg_show_keys_pinned.txt", "C9829CAA388EEFBF996F06297550DC8156A46D63", false},
      {"", pinned, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::ofstream(dir.path() + "/listing") << (c.listing.empty() ? "" : test::read_fixture("webservers/" + c.listing));
    // This gpg ignores its arguments and prints the listing that lies beside it, found through $0,
    // so the outcome depends only on the listing and the fingerprint.
    std::ofstream(dir.path() + "/gpg") << "#!/bin/sh\ncat \"$(dirname \"$0\")/listing\"\n";
    // qn_dl is set by hand because the installer's mktemp step is not part of the check.
    std::ofstream(dir.path() + "/check.sh") << "qn_dl=" << dir.path() << "\n" << caddy_key_check(c.fingerprint) << "\n";
    // The directory comes first in PATH, so dash finds this gpg before an installed one. The final
    // echo adds the exit status to stdout, which lets one string comparison cover both message and
    // status. popen reads stdout alone, so the refusal has to be printed there.
    const std::string run = "chmod +x " + dir.path() + "/gpg && PATH=" + dir.path() + ":$PATH dash " + dir.path() +
                            "/check.sh; echo \"exit $?\"";
    std::string out;
    // If popen fails, out stays empty and the comparison below fails, because both expected texts
    // end with an exit line.
    if (FILE* pipe = popen(run.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    EXPECT_EQ(out, c.passes ? std::string("exit 0\n") : std::string(refusal) + "exit 1\n") << c.listing << " " << c.fingerprint;
  }
}

}  // namespace
}  // namespace quarn::webservers
