/*
 * Composes, as plain text, the shell scripts that install, upgrade and remove a web server's
 * packages; nothing is run here. The finished scripts open with web_script_prelude(), whose
 * qn_svc, qn_running and qn_journal the later lines rely on. Upgrade and removal pick one command
 * in C++ from the given package family, while installation hands the server commands for apt-get,
 * dnf or yum, and apk, and lets the shell choose. Package names, unit names and addresses that
 * arrive as arguments are quoted for the shell before they enter a command.
 */
#include "core/modules/webservers/engine_packages.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

namespace {

using ssh::fill;
using ssh::shell_single_quote;

// Quoting keeps the server's shell from expanding a pattern such as nginx-* against files in its
// working directory; dpkg-query has to receive the star itself. For nginx the result is 'nginx'
// 'nginx-*' 'libnginx-mod-*'.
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
  // Leaves the names in $pkgs for the command the caller appends. awk keeps rows whose status
  // begins with i, so "nginx ii" stays and "nginx-common rc", removed with its configuration left
  // behind, drops out. With no match, $pkgs falls back to the detected package.
  return fill(
      "pkgs=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' {} 2>/dev/null | awk '$2 ~ /^i/ {print $1}' | tr '\\n' ' ')\n"
      "[ -n \"$pkgs\" ] || pkgs={}\n"
      "printf '%s\\n' \"{}: $pkgs\"\n"
      "export DEBIAN_FRONTEND=noninteractive\n",
      quoted_patterns(engine), shell_single_quote(package), verb);
}

}  // namespace

// The views point at string literals, so they stay valid after the vector is gone. A value outside
// the enumerators gives an empty list.
std::vector<std::string_view> engine_apt_patterns(WebEngine engine) {
  switch (engine) {
    case WebEngine::nginx: return {"nginx", "nginx-*", "libnginx-mod-*"};
    case WebEngine::apache: return {"apache2", "apache2-bin", "apache2-data", "apache2-utils", "libapache2-mod-*"};
    case WebEngine::caddy: return {"caddy"};
    case WebEngine::ols: return {"openlitespeed"};
  }
  return {};
}

// The promise matches uninstall_script, which removes packages without purging them. OpenLiteSpeed
// has its own sentence because its configuration survives as renamed copies, not in place.
std::string removal_kept_text(WebEngine engine, PackageFamily family) {
  constexpr std::string_view kept = "Configuration in {} and all site files (document roots, logs) are kept.";
  switch (engine) {
    case WebEngine::nginx: return fill(kept, "/etc/nginx");
    case WebEngine::apache:
      // The || binds tighter than the ?:, so dnf and yum both give /etc/httpd, and the remaining
      // families, none included, give /etc/apache2.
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
      // --only-upgrade stops apt-get from adding a package that is not installed. The two dpkg
      // options answer questions about changed configuration files without a prompt: take the
      // package's default where there is one, otherwise keep the server's file. $pkgs stays
      // unquoted so that it splits into separate names.
      command = apt_packages(engine, package, "Upgrading") +
                "apt-get install -y --only-upgrade -o Dpkg::Options::=--force-confdef -o "
                "Dpkg::Options::=--force-confold $pkgs";
      break;
    case PackageFamily::dnf: command = fill("dnf upgrade -y {}", quoted); break;
    case PackageFamily::yum: command = fill("yum update -y {}", quoted); break;
    case PackageFamily::apk: command = fill("apk add --upgrade {}", quoted); break;
    // The closing false makes the script exit with status 1; echo alone would report success.
    case PackageFamily::none: command = "echo 'No supported package manager found.'; false"; break;
  }
  return std::string(web_script_prelude()) + command + "\n";
}

// The unit is stopped and disabled first, while its service definition is still there. Those
// commands are joined with semicolons, so a failure in them does not hold up the removal.
std::string uninstall_script(const EngineService& service, std::string_view package) {
  const std::string quoted = shell_single_quote(package);
  std::string command;
  switch (service.family) {
    // remove, unlike purge, leaves the configuration files in place, as the final message says.
    case PackageFamily::apt_get: command = apt_packages(service.engine, package, "Removing packages") + "apt-get remove -y $pkgs"; break;
    case PackageFamily::dnf: command = fill("dnf remove -y {}", quoted); break;
    case PackageFamily::yum: command = fill("yum remove -y {}", quoted); break;
    case PackageFamily::apk: command = fill("apk del {}", quoted); break;
    case PackageFamily::none: command = "echo 'No supported package manager found.'; false"; break;
  }
  const std::string unit = shell_single_quote(service.service);
  // The text contains parentheses, which the shell would take as syntax, so the whole message is
  // quoted before it becomes an argument of echo.
  const std::string message =
      fill("{} was removed. {}", engine_title(service.engine), removal_kept_text(service.engine, service.family));
  // rc=$? has to come directly after the removal command, because the test and the echo that
  // follow overwrite $?.
  return std::string(web_script_prelude()) + fill("qn_svc stop {} 2>&1; qn_svc disable {} 2>&1\n", unit, unit) + command +
         "\n" + fill("rc=$?\nif [ $rc -eq 0 ]; then echo; echo {}; fi\nexit $rc\n", shell_single_quote(message));
}

namespace {

// A busy port does not stop the installation. On apt-get servers a temporary policy-rc.d exiting
// 101 forbids package scripts to start the service; it is written only when none exists, so
// cleanup deletes just the script's own file. cleanup runs right after the package step and again
// from the EXIT trap, and the variables it resets make the second run harmless. The port is read
// anew after installation: if another process holds it, the service is stopped and disabled and
// the script exits 0. Otherwise it must pass qn_running.
constexpr std::string_view install_template = R"sh(fam=none; for m in apt-get dnf yum apk; do if command -v $m >/dev/null 2>&1; then fam=$m; break; fi; done
owner() { ss -ltnpH "sport = :__PORT__" 2>/dev/null | sed -n 's/.*users:(("\([^"]*\)".*/\1/p' | head -n 1; }
busy=""
if [ -n "$(ss -ltnH "sport = :__PORT__" 2>/dev/null)" ]; then busy=$(owner); [ -n "$busy" ] || busy="another process"; fi
tmp_policy=0
qn_dl=""
if [ -n "$busy" ]; then
  printf '%s\n' "NOTE: port __PORT__ is already in use by $busy. __TITLE__ will be installed but not started."
  if [ "$fam" = apt-get ] && [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; tmp_policy=1
  fi
fi
cleanup() {
  if [ "$tmp_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; tmp_policy=0; fi
  if [ -n "$qn_dl" ]; then rm -rf -- "$qn_dl"; qn_dl=""; fi
}
trap cleanup EXIT
# dash runs no EXIT trap on a signal: leave through exit, so the clean-up still runs.
trap 'exit 1' HUP INT TERM
export DEBIAN_FRONTEND=noninteractive
case "$fam" in
  apt-get) __APT__ ;;
  dnf|yum) __RPM__ ;;
  apk) __APK__ ;;
  *) echo "No supported package manager (apt-get, dnf, yum, apk) was found on this server."; false ;;
esac
rc=$?
cleanup
if [ $rc -ne 0 ]; then echo; printf '%s\n' "ERROR: installing __TITLE__ failed (exit $rc)."; exit $rc; fi
svc=""
for c in __CANDIDATES__; do
  if [ -d /run/systemd/system ]; then
    if [ -n "$(systemctl list-unit-files "$c.service" --no-legend 2>/dev/null)" ]; then svc=$c; break; fi
  elif [ -e "/etc/init.d/$c" ]; then svc=$c; break; fi
done
[ -n "$svc" ] || svc=__SVC__
if [ "$(qn_svc is-active "$svc" 2>/dev/null | head -n 1)" = active ]; then
  qn_svc enable "$svc" >/dev/null 2>&1
  echo; printf '%s\n' "__TITLE__ is installed and running (service $svc)."; exit 0
fi
now=""
if [ -n "$(ss -ltnH "sport = :__PORT__" 2>/dev/null)" ]; then now=$(owner); [ -n "$now" ] || now="another process"; fi
if [ -n "$now" ]; then
  qn_svc stop "$svc" >/dev/null 2>&1; qn_svc disable "$svc" >/dev/null 2>&1
  echo
  printf '%s\n' "WARNING: __TITLE__ is installed, but port __PORT__ is in use by $now."
  printf '%s\n' "WARNING: it was NOT started and is NOT enabled on boot, so $now keeps serving."
  printf '%s\n' "WARNING: stop $now (or change the listen port of one of them), then start __TITLE__."
  exit 0
fi
qn_svc enable "$svc" 2>&1
if qn_svc start "$svc" 2>&1 && qn_running "$svc"; then echo; printf '%s\n' "__TITLE__ is installed and running (service $svc)."
else echo; echo "ERROR: __TITLE__ was installed, but the service failed to start:"; qn_journal "$svc"; exit 1; fi
)sh";

// A variable that is set but empty counts as unset, so the fallback applies.
std::string from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

// A plain-http address of this host itself: localhost, [::1] or 127.x.y.z, with an optional port.
bool loopback_http(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  url.remove_prefix(7);
  std::string_view host = url.substr(0, url.find_first_of("/?#"));
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    host = host.substr(0, colon);
  }
  if (host == "localhost" || host == "[::1]") return true;
  const auto parts = split_at(host, '.');
  // Requiring four numeric parts keeps out host names that merely begin like a loopback address:
  // "127.0.0.1.example.com" has six parts, and "127.0.0.example" fails on its last one.
  return parts.size() == 4 && parts[0] == "127" && std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
           return !p.empty() && p.size() <= 3 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
         });
}

// A download over HTTPS with the certificate checked; plain HTTP only from this host itself.
std::string curl_get(std::string_view url) {
  // The "=" in --proto allows that one protocol and no other, redirects followed by -L included.
  // -f turns an HTTP error status into a failing exit, which stops the && chain the command stands
  // in.
  return ssh::fill("curl --proto {} -fsSL {}", std::string_view(loopback_http(url) ? "'=http'" : "'=https'"), shell_single_quote(url));
}

// A private download folder, removed by the clean-up on every way out.
constexpr std::string_view private_folder = "qn_dl=$(mktemp -d) && mkdir -m 700 \"$qn_dl/gnupg\"";

// Each field replaces the marker of one case branch in install_template. It must end with the
// status of the whole installation, since the template reads $? right after the case.
struct InstallCommands {
  std::string apt;
  std::string rpm;
  std::string apk;
};

// $fam is left for the server's shell to expand, which lets one rpm command serve both dnf and
// yum.
InstallCommands install_commands(WebEngine engine, const InstallSources& s) {
  switch (engine) {
    case WebEngine::nginx:
      return {"apt-get update && apt-get install -y nginx", "$fam install -y nginx", "apk add --no-cache nginx"};
    case WebEngine::apache:
      return {"apt-get update && apt-get install -y apache2", "$fam install -y httpd", "apk add --no-cache apache2"};
    case WebEngine::caddy:
      // One && chain, carried over lines by backslashes, so the first failure ends it. gnupg is
      // installed before the key check that needs it, and the check passes before anything is
      // written to the keyring or apt's source list. GNUPGHOME points gpg at the private folder
      // instead of root's own keyring. The chmod lets apt's unprivileged download user read both
      // files, and the second update loads the new repository.
      return {
          "apt-get update && apt-get install -y debian-keyring debian-archive-keyring apt-transport-https curl gnupg "
          "ca-certificates \\\n"
          "  && " + std::string(private_folder) + " \\\n" +
              fill("  && {} -o \"$qn_dl/caddy.asc\" \\\n", curl_get(s.caddy_key_url)) +
              "  && " + caddy_key_check(s.caddy_key_fingerprint) + " \\\n" +
              fill("  && {} -o \"$qn_dl/caddy.list\" \\\n", curl_get(s.caddy_list_url)) +
              "  && GNUPGHOME=\"$qn_dl/gnupg\" gpg --dearmor --yes -o /usr/share/keyrings/caddy-stable-archive-keyring.gpg "
              "\"$qn_dl/caddy.asc\" \\\n"
              "  && cp -- \"$qn_dl/caddy.list\" /etc/apt/sources.list.d/caddy-stable.list \\\n"
              "  && chmod o+r /usr/share/keyrings/caddy-stable-archive-keyring.gpg /etc/apt/sources.list.d/caddy-stable.list \\\n"
              "  && apt-get update && apt-get install -y caddy",
          "$fam install -y 'dnf-command(copr)' && $fam copr enable -y @caddy/caddy && $fam install -y caddy",
          "apk add --no-cache caddy"};
    case WebEngine::ols: {
      // The script is saved to a file first and run only if curl succeeded, so a broken download
      // is not executed halfway.
      const std::string fetch = std::string(private_folder) + " && " +
                                fill("{} -o \"$qn_dl/litespeed-repo.sh\" && bash \"$qn_dl/litespeed-repo.sh\"",
                                     curl_get(s.ols_repo_script_url));
      return {"apt-get update && apt-get install -y curl ca-certificates gnupg \\\n  && " + fetch +
                  " \\\n  && apt-get install -y openlitespeed",
              fetch + " && $fam install -y openlitespeed",
              "echo 'OpenLiteSpeed does not publish Alpine packages.'; false"};
    }
  }
  return {};
}

// The template's for loop splits this at spaces and takes the first unit that exists, so order
// matters; it is the order web_detection_script uses too. Apache's unit is apache2 on Debian and
// httpd on Red Hat systems.
std::string_view unit_candidates(WebEngine engine) {
  switch (engine) {
    case WebEngine::nginx: return "nginx";
    case WebEngine::apache: return "apache2 httpd";
    case WebEngine::caddy: return "caddy";
    case WebEngine::ols: return "lshttpd lsws openlitespeed";
  }
  return "";
}

}  // namespace

std::string caddy_key_check(std::string_view fingerprint) {
  // The outer braces make the test and its message one step of the caller's && chain. Without
  // them, && and || would group from the left, and an earlier failed download would also print the
  // fingerprint message. The inner false restores the failure after echo succeeds.
  return fill(
      "{ [ \"$({})\" = {} ] "
      "|| { echo \"The Caddy repository key does not have the pinned fingerprint; nothing was installed.\"; false; }; }",
      ssh::single_key_fingerprint("\"$qn_dl/gnupg\"", "\"$qn_dl/caddy.asc\""), shell_single_quote(fingerprint));
}

InstallSources install_sources_from_environment() {
  // Values are matched to the fields of InstallSources by position; all four are strings, so a
  // swapped pair would still compile.
  return {from_environment("QUARN_CADDY_KEY_URL", "https://dl.cloudsmith.io/public/caddy/stable/gpg.key"),
          from_environment("QUARN_CADDY_LIST_URL", "https://dl.cloudsmith.io/public/caddy/stable/debian.deb.txt"),
          from_environment("QUARN_CADDY_KEY_FINGERPRINT", "65760C51EDEA2017CEA2CA15155B6D79CA56EA34"),
          from_environment("QUARN_OLS_REPO_SCRIPT_URL", "https://repo.litespeed.sh")};
}

std::string install_script(const EngineService& service, const InstallSources& sources) {
  const auto commands = install_commands(service.engine, sources);
  std::string text(install_template);
  // Every replacement scans the whole text, including commands inserted by the calls before it.
  text = replace_all(std::move(text), "__APT__", commands.apt);
  text = replace_all(std::move(text), "__RPM__", commands.rpm);
  text = replace_all(std::move(text), "__APK__", commands.apk);
  text = replace_all(std::move(text), "__CANDIDATES__", unit_candidates(service.engine));
  // The marker stands bare in svc=__SVC__, so the quotes have to come from here. The value is used
  // when no candidate unit is found.
  text = replace_all(std::move(text), "__SVC__", shell_single_quote(service.service));
  text = replace_all(std::move(text), "__PORT__", service.engine == WebEngine::ols ? "8088" : "80");
  // The title lands inside double-quoted shell strings, so it must not contain characters that are
  // special there.
  text = replace_all(std::move(text), "__TITLE__", engine_title(service.engine));
  return std::string(web_script_prelude()) + text;
}

}  // namespace quarn::webservers
