/*
 * Builds the shell commands that install, upgrade, remove and select PHP versions, and that add or
 * drop the package source they come from. php_task is the entry for most of them: it checks the
 * request, picks a script builder and returns a title, a category and the command, without running
 * anything. The builders fill @NAME@ marks in fixed script texts, mostly with shell-quoted values,
 * and share the opening lines that `headed` puts in front. Choosing the default version stands
 * apart: php_default_script makes the script and php_default_answer picks the reply out of its
 * output.
 */
#include "core/modules/runtimes/php_tasks.hpp"

#include <re2/re2.h>

#include <cstdlib>

#include "core/modules/runtimes/available.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/install.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

std::string php_debian_base_url() {
  return base_url("QUARN_PHP_DEBIAN_URL", "https://packages.sury.org/php");
}
std::string php_ubuntu_base_url() {
  return base_url("QUARN_PHP_UBUNTU_URL", "https://ppa.launchpadcontent.net/ondrej/php/ubuntu");
}
// Used by the Ubuntu branch of the repository script only; the Debian branch fetches its key from
// the archive's own base URL.
std::string keyserver_base_url() {
  return base_url("QUARN_KEYSERVER_URL", "https://keyserver.ubuntu.com");
}

namespace {

// An override counts only if it is exactly 40 upper-case hex digits. Anything else, such as lower
// case or groups split by blanks, silently falls back to the built-in value, because the script
// compares fingerprints as plain text.
std::string fingerprint(const char* variable, std::string_view built_in) {
  static const RE2 pattern("^[0-9A-F]{40}$");
  const char* custom = std::getenv(variable);
  // getenv returns null for an unset variable, so the pointer is tested before the match.
  if (custom && RE2::FullMatch(custom, pattern)) return custom;
  return std::string(built_in);
}

// Text without "://" comes back unchanged.
std::string without_scheme(std::string_view url) {
  if (const size_t at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  return std::string(url);
}

// For use in a grep -E pattern, where an unescaped dot would match any character.
std::string escape_dots(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string php_debian_key_fingerprint() {
  return fingerprint("QUARN_PHP_DEBIAN_KEY_FPR", "15058500A0235D97F5D10063B188E2B695BD4743");
}
std::string php_ubuntu_key_fingerprint() {
  return fingerprint("QUARN_PHP_UBUNTU_KEY_FPR", "14AA40EC0831756756D7F66C4F4EA0AAE5267A6C");
}

std::string php_debian_archive_host() { return url_host(php_debian_base_url()); }

// One pattern covers both archives, so the repository script can use the same test on Ubuntu and
// Debian to see whether apt has taken up the new source. Leaving out the Debian URL's scheme lets
// it match under http and https alike.
std::string php_archive_pattern() {
  return escape_dots(PHP_UBUNTU_ARCHIVE) + "|" + escape_dots(without_scheme(php_debian_base_url()));
}

namespace {

// Sets pk to the line's installed packages, separated by blanks. The status filter drops packages
// that were removed but left their configuration, which dpkg still lists. When nothing matches,
// dpkg-query fails, but the pipeline takes the status of tr, so set -e does not stop the script
// and the caller can test for an empty pk.
constexpr std::string_view kInstalledPackagesLine =
    R"SH(pk=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "php$X" "php$X-*" "libapache2-mod-php$X" 2>/dev/null | awk '$2=="installed"{print $1}' | tr '\n' ' '))SH";

// set -e ends a script at a failing apt-get, before a success message is printed, and the
// noninteractive front end keeps package configuration from waiting for an answer nobody can give.
constexpr std::string_view kHead = R"SH(set -eu
export PATH=@SYS@ DEBIAN_FRONTEND=noninteractive LC_ALL=C
X=@X@
)SH";

// $pk stays unquoted on purpose so that the shell splits it into package names. FPM is restarted
// only if it was running, so a stopped service stays stopped.
constexpr std::string_view kUpgradeScript = R"SH(apt-get update
@PKGS@
if [ -z "$pk" ]; then printf '%s\n' "No php$X packages are installed."; exit 1; fi
apt-get install -y --only-upgrade $pk
if systemctl is-active --quiet "php$X-fpm" 2>/dev/null; then systemctl restart "php$X-fpm" && printf '%s\n' "Restarted php$X-fpm"; fi
printf '%s\n' "Now: $("/usr/bin/php$X" -v | head -n1)"
)SH";

// Installing a line never moves the default unless asked: the previous one is set again.
constexpr std::string_view kInstallScript = R"SH(cur=$(update-alternatives --query php 2>/dev/null | awk '/^Value:/{print $2}') || cur=
apt-get update
pk=
for p in @PKGS@; do
  if apt-cache show "$p" >/dev/null 2>&1; then pk="$pk $p"; else printf '%s\n' "Skipping $p (not available for PHP $X)"; fi
done
apt-get install -y $pk
if [ @DEF@ = 1 ] || [ -z "$cur" ]; then update-alternatives --set php "/usr/bin/php$X"
elif [ -x "$cur" ]; then update-alternatives --set php "$cur"; fi
printf '%s\n' "Installed: $("/usr/bin/php$X" -v | head -n1)"
printf '%s\n' "Default: $(php -v | head -n1)"
)SH";

// Uses remove rather than purge, which is why the configuration survives. The last line looks for
// php first, since the removed version may have been the only one.
constexpr std::string_view kRemoveScript = R"SH(@PKGS@
if [ -z "$pk" ]; then printf '%s\n' "No php$X packages are installed."; exit 1; fi
printf '%s\n' "Removing: $pk"
apt-get remove -y $pk
printf '%s\n' "Removed PHP $X. Configuration in /etc/php/$X was kept."
if command -v php >/dev/null 2>&1; then printf '%s\n' "Default: $(php -v | head -n1)"; else echo "No php on PATH now."; fi
)SH";

// @CMD@ may hold several lines; the package name lands behind the last of them.
constexpr std::string_view kPackageScript = R"SH(@CMD@ @P@
if systemctl is-active --quiet "php$X-fpm" 2>/dev/null; then systemctl reload "php$X-fpm" && printf '%s\n' "Reloaded php$X-fpm"; fi
)SH";

// The signing key is fetched into a folder of the script's own and reaches its keyring only when
// it is one key with the pinned fingerprint, checked before any source list is written.
constexpr std::string_view kRepoScript = R"SH(. /etc/os-release
need curl curl
need gpg gnupg
L=@LIST@
W=$(mktemp -d /tmp/quarn-php-key.XXXXXX)
trap 'rm -rf "$W"' EXIT
trap 'exit 1' HUP INT TERM
@KEYFPR@
case "${ID:-}" in
  ubuntu)
    K=@UKEY@
    install -d -m 0755 /etc/apt/keyrings
    dl @KEYSERVER@"/pks/lookup?op=get&search=0x"@UFPR@ "$W/key"
    if ! grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$W/key"; then echo "Could not download the @UARCHIVE@ signing key."; exit 1; fi
    if [ "$(key_fpr "$W/key")" != @UFPR@ ]; then echo "The signing key of @UARCHIVE@ does not have the expected fingerprint; nothing was added."; exit 1; fi
    install -m 644 "$W/key" "$K"
    printf '%s\n' "deb [signed-by=$K] "@UBASE@" $VERSION_CODENAME main" > "$L"
    ;;
  debian)
    K=@DKEY@
    dl @DBASE@"/apt.gpg" "$W/key"
    if [ "$(key_fpr "$W/key")" != @DFPR@ ]; then echo "The signing key of @DHOST@ does not have the expected fingerprint; nothing was added."; exit 1; fi
    install -m 644 "$W/key" "$K"
    printf '%s\n' "deb [signed-by=$K] "@DBASE@"/ $VERSION_CODENAME main" > "$L"
    ;;
  *)
    echo "Extra PHP versions are only available for Ubuntu (@UARCHIVE@ PPA) and Debian (@DHOST@)."; exit 1
    ;;
esac
printf '%s\n' "Added: $(cat "$L")"
if apt-get update && apt-cache policy | grep -Eq @PATTERN@; then
  echo "Repository is active."
else
  echo "apt could not use the repository; removing it again."
  rm -f "$L" "$K"
  apt-get update || true
  exit 1
fi
)SH";

constexpr std::string_view kDefaultScript = R"SH(set -eu
export PATH=@SYS@
X=@X@
update-alternatives --set php "/usr/bin/php$X"
for a in phar phar.phar; do
  if [ -x "/usr/bin/$a$X" ]; then update-alternatives --set "$a" "/usr/bin/$a$X" >/dev/null 2>&1 || true; fi
done
got=$(php -r 'echo PHP_MAJOR_VERSION.".".PHP_MINOR_VERSION;')
printf '%s\n' "php -v -> $(php -v | head -n1)"
if [ "$got" != "$X" ]; then printf '%s\n' "Verification failed: php is $got, expected $X"; exit 1; fi
printf '%s\n' "Default is now PHP $X"
)SH";

// Fills only the marks of the shared head; those of the body are left to the caller. The line is
// quoted once, in the assignment to X, and the bodies then refer to $X.
std::string headed(std::string_view body, std::string_view line) {
  std::string s = std::string(kHead) + std::string(body);
  s = fill_placeholder(std::move(s), "@SYS@", SYSTEM_PATH);
  return fill_placeholder(std::move(s), "@X@", text::shell_single_quote(line));
}

}  // namespace

std::string php_upgrade_script(std::string_view line) {
  return fill_placeholder(headed(kUpgradeScript, line), "@PKGS@", kInstalledPackagesLine);
}

std::string php_install_script(std::string_view line, bool fpm,
                               const std::vector<std::string>& extensions, bool make_default) {
  const std::string x(line);
  // The CLI package is always included, because the script ends by running /usr/bin/php$X and may
  // make it the default.
  std::vector<std::string> packages{"php" + x + "-cli"};
  if (fpm) packages.push_back("php" + x + "-fpm");
  for (const auto& e : extensions) packages.push_back("php" + x + "-" + e);
  std::string list;
  for (const auto& p : packages) {
    if (!list.empty()) list += ' ';
    list += text::shell_single_quote(p);
  }
  std::string s = fill_placeholder(headed(kInstallScript, line), "@PKGS@", list);
  // With 0 the earlier default is put back after the install; if there was none, the new version
  // becomes the default anyway.
  return fill_placeholder(std::move(s), "@DEF@", make_default ? "1" : "0");
}

std::string php_remove_version_script(std::string_view line) {
  return fill_placeholder(headed(kRemoveScript, line), "@PKGS@", kInstalledPackagesLine);
}

// `package` is the full name, such as php8.3-gd, not the suffix that php_install_script takes.
std::string php_extension_package_script(std::string_view line, std::string_view package,
                                         bool install) {
  std::string s = fill_placeholder(
      headed(kPackageScript, line), "@CMD@",
      install ? "apt-get update -qq || true\napt-get install -y" : "apt-get remove -y");
  return fill_placeholder(std::move(s), "@P@", text::shell_single_quote(package));
}

// The body calls need, dl and key_fpr without defining them, so the prelude and the fingerprint
// function have to come before their first use.
std::string php_repo_script() {
  std::string s = fill_placeholder(std::string(INSTALL_PRELUDE), "@SYS@", SYSTEM_PATH);
  std::string body(kRepoScript);
  body = fill_placeholder(std::move(body), "@KEYFPR@", kKeyFingerprintFunction);
  body = fill_placeholder(std::move(body), "@LIST@", PHP_REPO_LIST);
  body = fill_placeholder(std::move(body), "@UKEY@", PHP_UBUNTU_KEY_FILE);
  body = fill_placeholder(std::move(body), "@DKEY@", PHP_DEBIAN_KEY_FILE);
  // URLs and fingerprints are filled in as quoted words that the shell joins to the text beside
  // them: @DBASE@"/apt.gpg" becomes one argument. @UARCHIVE@ and @DHOST@ sit inside double-quoted
  // messages and therefore go in without quotes of their own.
  body = fill_placeholder(std::move(body), "@KEYSERVER@", text::shell_single_quote(keyserver_base_url()));
  // The same fingerprint selects the key on the key server and is then compared with the key that
  // arrived, so changing it changes both steps.
  body = fill_placeholder(std::move(body), "@UFPR@", text::shell_single_quote(php_ubuntu_key_fingerprint()));
  body = fill_placeholder(std::move(body), "@DFPR@", text::shell_single_quote(php_debian_key_fingerprint()));
  body = fill_placeholder(std::move(body), "@UBASE@", text::shell_single_quote(php_ubuntu_base_url()));
  body = fill_placeholder(std::move(body), "@DBASE@", text::shell_single_quote(php_debian_base_url()));
  body = fill_placeholder(std::move(body), "@UARCHIVE@", PHP_UBUNTU_ARCHIVE);
  body = fill_placeholder(std::move(body), "@DHOST@", php_debian_archive_host());
  body = fill_placeholder(std::move(body), "@PATTERN@", text::shell_single_quote(php_archive_pattern()));
  return s + body;
}

// Deletes the key files of both distributions without asking which one is running; rm -f ignores
// the absent one, which would otherwise end the command under set -e.
std::string php_remove_repo_command() {
  return "set -eu; rm -f " + std::string(PHP_REPO_LIST) + " " + std::string(PHP_UBUNTU_KEY_FILE) +
         " " + std::string(PHP_DEBIAN_KEY_FILE) +
         "; apt-get update; echo 'Repository removed. Packages already installed from it stay "
         "installed.'";
}

std::string php_default_script(std::string_view line) {
  std::string s = fill_placeholder(std::string(kDefaultScript), "@SYS@", SYSTEM_PATH);
  return fill_placeholder(std::move(s), "@X@", text::shell_single_quote(line));
}

// Checks run from the action to the PHP line to the package, and the first failure is returned
// before any script is built.
std::expected<PhpTask, std::string> php_task(const PhpTaskRequest& r) {
  const auto& a = r.action;
  const bool needs_line = a == "update" || a == "install" || a == "uninstall" ||
                          a == "installPackage" || a == "removePackage";
  if (!needs_line && a != "aptUpdate" && a != "addRepo" && a != "removeRepo")
    return std::unexpected("Unknown action.");
  if (needs_line && !matches_php_line(r.line)) return std::unexpected("Invalid PHP version.");
  if (a == "installPackage" || a == "removePackage") {
    // The package must belong to the requested line: for 8.3, php8.3-gd passes while php8.2-gd and
    // nginx are refused. The closing hyphen also keeps a bare php8.3 out.
    if (!matches_package_name(r.package) || !r.package.starts_with("php" + r.line + "-"))
      return std::unexpected("Invalid package.");
    return PhpTask{(a == "installPackage" ? "Install " : "Remove ") + r.package, "PHP extension",
                   sh_command(php_extension_package_script(r.line, r.package, a == "installPackage"))};
  }
  if (a == "update")
    return PhpTask{"Update PHP " + r.line, "Runtime update", sh_command(php_upgrade_script(r.line))};
  if (a == "install") {
    std::vector<std::string> extensions;
    // An extension with an invalid name is dropped without a message, unlike an invalid `package`,
    // which refuses the request.
    for (const auto& e : r.extensions)
      if (matches_package_name(e)) extensions.push_back(e);
    return PhpTask{"Install PHP " + r.line, "Runtime install",
                   sh_command(php_install_script(r.line, r.fpm, extensions, r.make_default))};
  }
  if (a == "uninstall")
    return PhpTask{"Uninstall PHP " + r.line, "Runtime removal",
                   sh_command(php_remove_version_script(r.line))};
  if (a == "aptUpdate") return PhpTask{"Refresh package lists", "Package source", "apt-get update"};
  if (a == "addRepo")
    return PhpTask{"Add PHP repository", "Package source", sh_command(php_repo_script())};
  // Reached only by removeRepo, since the check at the top let no other action through. A new
  // action needs both an entry there and a branch above this return.
  return PhpTask{"Remove PHP repository", "Package source", sh_command(php_remove_repo_command())};
}

// Returns the first line starting with "php -v", for example "php -v -> PHP 8.3.6 (cli)", and
// skips what update-alternatives printed before it. Without such a line the answer is built from
// the requested version alone.
std::string php_default_answer(std::string_view line, std::string_view stdout_text) {
  while (!stdout_text.empty()) {
    const size_t nl = stdout_text.find('\n');
    std::string_view l = stdout_text.substr(0, nl);
    // Output that passed through a terminal can end its lines with a carriage return, which must
    // not reach the message.
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (l.starts_with("php -v")) return std::string(l);
    if (nl == std::string_view::npos) break;
    stdout_text.remove_prefix(nl + 1);
  }
  return "Now PHP " + std::string(line);
}

}  // namespace quarn::runtimes
