/*
 * Builds the shell scripts that install, update and remove a database server's packages, along
 * with the short texts shown around those tasks. Nothing runs here: C++ picks the commands by
 * engine, package manager and init system, and the script itself decides what only the server can
 * tell, such as which unit exists. Install scripts define the shell function svc_up at the top and
 * call it once the packages are in. Update and removal scripts start with a shared preamble that
 * fills the shell variable pkgs, which the later lines leave unquoted so that it splits into
 * package names. Paths, unit names and addresses go in as single-quoted words, and a step that
 * must not fail ends the script with exit 1.
 */
#include "core/modules/databases/packages.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/json/fields.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::databases {

namespace {

using text::fill;
using text::shell_single_quote;

// Answers dpkg's question about changed configuration files ahead of time: take the package's
// default action where there is one, otherwise keep the file on disk. DEBIAN_FRONTEND does not
// cover that question, and a task without a terminal would stop at it.
constexpr std::string_view dpkg_options = "-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold";

// An aggregate, so a script can also start from text that is already complete, as the update and
// removal scripts do with their preamble.
struct Script {
  std::string text;
  void line(std::string_view l) {
    text += l;
    text += '\n';
  }
};

bool is_rpm(std::string_view pm) { return pm == "dnf" || pm == "yum"; }

// A variable that is set but empty counts as unset, so the fallback applies.
std::string setting(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// Paths such as "/apt/..." are appended to the result, so "a/b//" becomes "a/b". The size check
// leaves a lone "/" alone.
std::string without_trailing_slash(std::string url) {
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// The host of an address, for the "Could not reach" sentence.
std::string url_host(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // An IPv6 host has colons of its own, so it ends at the bracket instead: "[::1]:80" gives
  // "[::1]".
  if (!url.empty() && url.front() == '[') return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

// Writes a shell function that takes candidate service names in order of preference. A name
// without a unit or init script is skipped; the first one that exists decides the result, and a
// failed start returns 1 without trying the next. With neither systemd nor rc-service the loop
// does nothing and the last message is printed. Called as a script's last command, its status
// becomes the script's.
void svc_up(Script& s) {
  s.line("svc_up() {");
  s.line("  for u in \"$@\"; do");
  s.line("    if [ -d /run/systemd/system ]; then");
  // systemctl cat fails for a unit that does not exist, so "svc_up mysql mysqld" moves on to
  // mysqld where there is no mysql unit.
  s.line("      systemctl cat \"$u.service\" >/dev/null 2>&1 || continue");
  s.line("      if systemctl enable --now \"$u\"; then printf '%s\\n' \"Service $u: $(systemctl is-active \"$u\")\"; return 0; fi");
  s.line("      journalctl -u \"$u\" -n 15 --no-pager -o cat 2>/dev/null; return 1");
  s.line("    elif command -v rc-service >/dev/null 2>&1; then");
  s.line("      [ -e \"/etc/init.d/$u\" ] || continue");
  // The result of rc-update is not checked, so trouble with the runlevel entry does not prevent
  // the start; only the start itself does.
  s.line("      rc-update add \"$u\" default; PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service \"$u\" start || return 1");
  // An init script can exit 0 from a start that failed: OpenRC's status is the answer.
  s.line("      sleep 1; if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service \"$u\" status >/dev/null 2>&1; then "
         "printf '%s\\n' \"Service $u: active\"; return 0; fi");
  s.line("      printf '%s\\n' \"The service $u is not running after its start.\"; return 1");
  s.line("    fi");
  s.line("  done");
  s.line("  echo \"Installed, but no service unit was found to start.\"; return 1");
  s.line("}");
}

// The verdict of MongoDB's repository on the release, shared by the apt and rpm blocks.
void mongo_verdict(Script& s, std::string_view ok_detail, const MongoRepository& mongo) {
  // Expects the script to have set $code and $PRETTY_NAME already. Only 200 lets the script go on;
  // the other branches exit before a key, a repository entry or the MongoDB packages are written.
  // ok_detail lands inside double quotes, so "$arch" in it is expanded on the server, and it must
  // stay fixed text from this code.
  s.line("case \"$code\" in");
  s.line(fill("  200) printf '%s\\n' \"MongoDB 8.0 packages are available for $PRETTY_NAME ({}).\";;", ok_detail));
  s.line(fill("  403|404) printf '%s\\n' \"MongoDB 8.0 has no official packages for $PRETTY_NAME ({}).\"", ok_detail));
  s.line("       echo \"This release is not supported by MongoDB's repository, so nothing was installed.\"");
  // The double-quoted text and the single-quoted address touch, so the shell joins them into one
  // argument without expanding anything in the address.
  s.line(fill("       echo \"Supported platforms: \"{}; exit 1;;", shell_single_quote(mongo.platforms)));
  // This branch also takes the 000 that curl reports when it got no HTTP answer at all.
  s.line(fill("  *) printf '%s\\n' \"Could not reach \"{}\" to check for packages (HTTP $code). Check the server's internet "
              "access and try again.\"; exit 1;;",
              shell_single_quote(url_host(mongo.repository))));
  s.line("esac");
}

void mongo_apt(Script& s, const MongoRepository& mongo) {
  const std::string repo = shell_single_quote(mongo.repository);
  // Supplies ID, VERSION_CODENAME and PRETTY_NAME, which the lines below and the verdict use.
  s.line(". /etc/os-release");
  s.line("case \"$ID\" in");
  s.line("  ubuntu) comp=multiverse;;");
  s.line("  debian) comp=main;;");
  s.line("  *) printf '%s\\n' \"MongoDB publishes apt packages only for Ubuntu and Debian. This server runs $PRETTY_NAME, which is "
         "not supported.\"; exit 1;;");
  s.line("esac");
  s.line("arch=$(dpkg --print-architecture)");
  // The shell reads && and || from left to right with equal weight, so the block runs when either
  // curl or gpg is missing.
  s.line("command -v curl >/dev/null 2>&1 && command -v gpg >/dev/null 2>&1 || { apt-get update && apt-get install -y "
         "curl gnupg || exit 1; }");
  // The repository is single-quoted while the rest is double-quoted, because $ID has to expand on
  // the server: on Ubuntu the base ends in "/apt/ubuntu".
  s.line(fill("base={}\"/apt/$ID\"", repo));
  // Asks for the very package index that the source entry below will name, with the same codename,
  // component and architecture. A release without packages is thus noticed before apt's
  // configuration changes. Only the status code is kept.
  s.line("code=$(curl -s -L -o /dev/null -w '%{http_code}' --max-time 30 "
         "\"$base/dists/$VERSION_CODENAME/mongodb-org/8.0/$comp/binary-$arch/Packages.gz\")");
  mongo_verdict(s, "$VERSION_CODENAME, $arch", mongo);
  // Has to come before apt-get update: signed-by ties this repository to that one keyring, and apt
  // rejects the index if the key is not there.
  s.line(pinned_key_import(mongo.apt_key, mongo.apt_key_fingerprint, "/usr/share/keyrings/mongodb-server-8.0.gpg",
                           "MongoDB"));
  // Written with ">", so installing again replaces the entry instead of adding a second one.
  s.line("printf '%s\\n' \"deb [ arch=$arch signed-by=/usr/share/keyrings/mongodb-server-8.0.gpg ] $base "
         "$VERSION_CODENAME/mongodb-org/8.0 $comp\" > /etc/apt/sources.list.d/mongodb-org-8.0.list");
  s.line("apt-get update && apt-get install -y mongodb-org || exit 1");
  s.line("svc_up mongod");
}

void mongo_rpm(Script& s, std::string_view pm, const MongoRepository& mongo) {
  const std::string repo = shell_single_quote(mongo.repository);
  s.line(". /etc/os-release");
  // Keeps only the major version, since the repository's folders are named by it: "9.4" becomes
  // "9", and "2023" stays as it is.
  s.line("rel=${VERSION_ID%%.*}; arch=$(uname -m)");
  // Amazon Linux has a tree of its own; any other ID is looked up in the Red Hat tree, where the
  // probe below tells whether the release exists.
  s.line(fill("case \"$ID\" in amzn) base={}\"/yum/amazon/$rel/mongodb-org/8.0/$arch\";; *) "
              "base={}\"/yum/redhat/$rel/mongodb-org/8.0/$arch\";; esac",
              repo, repo));
  s.line("code=$(curl -s -L -o /dev/null -w '%{http_code}' --max-time 30 \"$base/repodata/repomd.xml\")");
  mongo_verdict(s, "$arch", mongo);
  // printf repeats its format for each argument, which puts each setting on its own line. baseurl
  // is double-quoted so that $base is resolved now and the file holds the finished address.
  s.line(fill("printf '%s\\n' \"[mongodb-org-8.0]\" \"name=MongoDB Repository\" \"baseurl=$base/\" \"gpgcheck=1\" "
              "\"enabled=1\" {} > /etc/yum.repos.d/mongodb-org-8.0.repo",
              shell_single_quote("gpgkey=" + mongo.rpm_key)));
  s.line(fill("{} install -y mongodb-org || exit 1", pm));
  s.line("svc_up mongod");
}

}  // namespace

// The index found is cast straight to the enum, so the order of these texts must follow the enum's
// values. package_task_kind relies on the same order.
std::expected<DbPackageAction, std::string> decode_package_action(const json::Document& value) {
  constexpr std::array<std::string_view, 3> texts{"install", "uninstall", "update"};
  auto index = json::decode_variant(value, texts, "DbPackageAction");
  if (!index) return std::unexpected(index.error());
  return static_cast<DbPackageAction>(*index);
}

// Answers an awk regular expression that is matched against bare package names. The patterns hold
// no backslashes, which awk would interpret once more when it reads them through -v.
std::string_view engine_package_pattern(DbServerEngine engine, std::string_view package_manager, bool for_update) {
  switch (engine) {
    // Matches "mysql-server-8.0", "mysql-client-core-8.0" and "mysql-community-server", but not
    // the shared "mysql-common".
    case DbServerEngine::mysql: return "^mysql-(community-)?(server|client)(-core)?(-[0-9.]+)?$";
    case DbServerEngine::mariadb: return "^mariadb-(server|client|backup)(-core)?(-[0-9.]+)?$|^mariadb-plugin-|^mariadb$";
    case DbServerEngine::postgres:
      // Leaves out the unversioned "postgresql" package for updates: a newer one can depend on the
      // next major version and would pull that server in. "postgresql-16" matches and stays within
      // its major version. Removal uses the wider pattern below, which includes the unversioned
      // package.
      if (for_update && package_manager == "apt-get") return "^postgresql(-client|-contrib)?-[0-9]+$";
      return "^postgresql[0-9]*(-server|-client|-contrib)?(-[0-9]+)?$";
    // Open at the end on purpose of matching, so "mongodb-org-server" and the other packages with
    // these prefixes are found too.
    case DbServerEngine::mongo: return "^mongodb-(org|mongosh|database-tools)";
    case DbServerEngine::redis: return "^(redis|valkey)(-server|-tools)?$";
  }
  return "";
}

// The line sets pkgs to the matching names separated by blanks, or to an empty string when nothing
// matches.
std::string installed_packages_line(DbServerEngine engine, std::string_view package_manager, bool for_update) {
  const std::string re = shell_single_quote(engine_package_pattern(engine, package_manager, for_update));
  // dpkg also lists packages that were removed but left configuration files behind, with the
  // status "rc". Requiring a status that starts with "i" drops them.
  if (package_manager == "apt-get")
    return "pkgs=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' 2>/dev/null | awk -v re=" + re +
           " '$2 ~ /^i/ && $1 ~ re {print $1}' | tr '\\n' ' ')";
  // rpm can list one name several times, for instance for two architectures, hence sort -u.
  if (is_rpm(package_manager))
    return "pkgs=$(rpm -qa --qf '%{NAME}\\n' 2>/dev/null | awk -v re=" + re +
           " '$1 ~ re {print $1}' | sort -u | tr '\\n' ' ')";
  return "pkgs=$(apk info 2>/dev/null | awk -v re=" + re + " '$1 ~ re {print $1}' | tr '\\n' ' ')";
}

std::string engine_packages_preamble(DbServerEngine engine, std::string_view package_manager, bool for_update,
                                     std::string_view verb) {
  Script s;
  s.line("PATH=$PATH:/usr/sbin:/sbin");
  s.line(installed_packages_line(engine, package_manager, for_update));
  // The later commands depend on this exit: with an empty list, "dnf upgrade -y" would upgrade the
  // whole system instead of one engine.
  s.line(fill("if [ -z \"$pkgs\" ]; then echo {}; exit 1; fi",
              shell_single_quote(fill("No installed {} packages were found.", engine_label(engine)))));
  // The verb becomes part of a double-quoted shell string without quoting of its own, so callers
  // must pass plain words.
  s.line(fill("printf '%s\\n' \"{}: $pkgs\"", verb));
  return s.text;
}

// The environment is read anew on each call. The key address and the fingerprint belong together:
// pointing the first at a different key without changing the second makes pinned_key_import stop
// the installation.
MongoRepository mongo_repository_settings() {
  return {without_trailing_slash(setting("QUARN_MONGODB_REPO_URL", "https://repo.mongodb.org")),
          setting("QUARN_MONGODB_APT_KEY_URL", "https://pgp.mongodb.com/server-8.0.asc"),
          setting("QUARN_MONGODB_RPM_KEY_URL", "https://pgp.mongodb.com/server-8.0.asc"),
          setting("QUARN_MONGODB_PLATFORMS_URL",
                  "https://www.mongodb.com/docs/manual/administration/production-notes/#platform-support"),
          setting("QUARN_MONGODB_KEY_FPR", "4B0752C1BCA238C0B4EE14DC41DE058A4E7DCA05")};
}

// Downloads the key into a temporary directory, compares its fingerprint with the pinned one, and
// only then writes the keyring, so a key that does not match never reaches apt. The lines exit the
// whole script on failure. They also take over its EXIT trap, which removes the directory; the
// signal trap turns an interruption into an exit so that this cleanup runs then too. GNUPGHOME
// points into that directory to leave root's own GnuPG files alone.
std::string pinned_key_import(std::string_view key_url, std::string_view fingerprint, std::string_view keyring,
                              std::string_view vendor) {
  const std::string failed = shell_single_quote(fill("Could not import {}'s signing key.", vendor));
  return fill(
      "qn_key=$(mktemp -d) || exit 1\n"
      "trap 'rm -rf -- \"$qn_key\"' EXIT\n"
      "trap 'exit 1' HUP INT TERM\n"
      "curl -fsSL -o \"$qn_key/key.asc\" -- {} || { echo {}; exit 1; }\n"
      "[ \"$({})\" = {} ] || { echo {}; exit 1; }\n"
      "GNUPGHOME=\"$qn_key\" gpg --batch --dearmor --yes -o {} \"$qn_key/key.asc\" || { echo {}; exit 1; }",
      shell_single_quote(key_url), failed, ssh::single_key_fingerprint("\"$qn_key\"", "\"$qn_key/key.asc\""),
      shell_single_quote(fingerprint),
      shell_single_quote(fill("{}'s signing key does not have the pinned fingerprint; nothing was installed.", vendor)),
      shell_single_quote(keyring), failed);
}

// Both servers use /var/lib/mysql but cannot read each other's files. The test looks for a file
// that the other one writes: installing MySQL stops at MariaDB's aria_log_control, installing
// MariaDB at MySQL's mysql.ibd. It has to run before the package manager does.
std::string mysql_leftover_guard(DbServerEngine engine) {
  const bool mysql = engine == DbServerEngine::mysql;
  const std::string_view marker = mysql ? "aria_log_control" : "mysql.ibd";
  const std::string_view writer = mysql ? "MariaDB" : "MySQL";
  const std::string_view product = mysql ? "MySQL" : "MariaDB";
  return fill("if [ -e /var/lib/mysql/{} ]; then echo {}; exit 1; fi", marker,
              shell_single_quote(fill("/var/lib/mysql holds data files written by {}. {} cannot use them and would "
                                      "not start, so nothing was installed. Move the old data directory aside (or "
                                      "delete it) first, then install {}.",
                                      writer, product, product)));
}

// svc_up is written first because a shell function must be defined before the line that calls it.
std::string engine_install_script(DbServerEngine engine, const DbHostFacts& host, const MongoRepository& mongo) {
  Script s;
  s.line("PATH=$PATH:/usr/sbin:/sbin");
  svc_up(s);
  const std::string& pm = host.package_manager;
  if (pm == "apt-get") {
    s.line("export DEBIAN_FRONTEND=noninteractive");
    switch (engine) {
      case DbServerEngine::mysql:
        s.line(mysql_leftover_guard(engine));
        // The final "|| exit 1" covers both commands, so a failed index refresh ends the script as
        // well.
        s.line(fill("apt-get update && apt-get install -y {} mysql-server || exit 1", dpkg_options));
        s.line("svc_up mysql mysqld");
        break;
      case DbServerEngine::mariadb:
        s.line(mysql_leftover_guard(engine));
        s.line(fill("apt-get update && apt-get install -y {} mariadb-server || exit 1", dpkg_options));
        s.line("svc_up mariadb mysql");
        break;
      case DbServerEngine::postgres:
        s.line(fill("apt-get update && apt-get install -y {} postgresql || exit 1", dpkg_options));
        // Debian's package under OpenRC (or another init) has its init script; the clusters'
        // own units are systemd's alone.
        if (host.init_system != "systemd") {
          s.line("svc_up postgresql || exit 1");
          break;
        }
        // On Debian this unit only groups the clusters' own units and can be active while no
        // server runs. It is therefore merely enabled here, and the cluster's unit is started and
        // reported below.
        s.line("systemctl enable postgresql 2>/dev/null");
        // The unquoted $c is split into words, the first two being version and cluster name: "16
        // main 5432 ..." gives the unit postgresql@16-main. Only the first cluster listed is
        // started; with none, the next line falls back to svc_up.
        s.line("c=$(pg_lsclusters -h 2>/dev/null | head -n 1); set -- $c");
        s.line("if [ -n \"$1\" ]; then systemctl start \"postgresql@$1-$2\" || { journalctl -u \"postgresql@$1-$2\" -n "
               "15 --no-pager -o cat; exit 1; }; printf '%s\\n' \"Service postgresql@$1-$2: $(systemctl is-active "
               "\"postgresql@$1-$2\")\"; else svc_up postgresql; fi");
        break;
      case DbServerEngine::mongo: mongo_apt(s, mongo); break;
      case DbServerEngine::redis:
        s.line(fill("apt-get update && apt-get install -y {} redis-server || exit 1", dpkg_options));
        s.line("svc_up redis-server redis");
        break;
    }
  } else if (is_rpm(pm)) {
    switch (engine) {
      case DbServerEngine::mysql:
        s.line(mysql_leftover_guard(engine));
        s.line(fill("{} install -y mysql-server || exit 1", pm));
        s.line("svc_up mysqld mysql");
        break;
      case DbServerEngine::mariadb:
        s.line(mysql_leftover_guard(engine));
        s.line(fill("{} install -y mariadb-server || exit 1", pm));
        s.line("svc_up mariadb");
        break;
      case DbServerEngine::postgres:
        s.line(fill("{} install -y postgresql-server || exit 1", pm));
        // The rpm package brings no data directory contents, so the cluster is created here. An
        // existing PG_VERSION that is not empty means there already is one, which must not be
        // initialised again.
        s.line("if [ ! -s /var/lib/pgsql/data/PG_VERSION ]; then postgresql-setup --initdb || exit 1; fi");
        s.line("svc_up postgresql");
        break;
      case DbServerEngine::mongo: mongo_rpm(s, pm, mongo); break;
      case DbServerEngine::redis:
        // valkey is tried only when redis cannot be installed. svc_up then gets both names and
        // starts whichever service exists.
        s.line(fill("{} install -y redis || {} install -y valkey || exit 1", pm, pm));
        s.line("svc_up redis valkey");
        break;
    }
  } else if (pm == "apk") {
    switch (engine) {
      case DbServerEngine::mariadb:
        s.line("apk add --no-cache mariadb mariadb-client || exit 1");
        // The "mysql" folder holds the server's system tables, so its presence means that setup
        // has already been done.
        s.line("if [ ! -d /var/lib/mysql/mysql ]; then /etc/init.d/mariadb setup || exit 1; fi");
        s.line("svc_up mariadb");
        break;
      case DbServerEngine::postgres:
        s.line("apk add --no-cache postgresql postgresql-client || exit 1");
        s.line("svc_up postgresql");
        break;
      case DbServerEngine::redis:
        s.line("apk add --no-cache redis || exit 1");
        s.line("svc_up redis");
        break;
      case DbServerEngine::mysql:
      case DbServerEngine::mongo: {
        // These two engines are not installed through apk: the script only prints the reason and
        // fails, so the user sees it in the task's output.
        auto blocker = engine_install_blocker(engine, host);
        s.line(fill("echo {}; exit 1", shell_single_quote(blocker ? *blocker : "Not supported on this system.")));
        break;
      }
    }
  } else {
    s.line("echo 'No supported package manager found.'; exit 1");
  }
  return s.text;
}

std::string engine_update_script(DbServerEngine engine, const DbEngineRecord& record, const DbHostFacts& host) {
  const std::string& pm = host.package_manager;
  Script s{engine_packages_preamble(engine, pm, true, "Updating")};
  if (pm == "apt-get") {
    s.line("export DEBIAN_FRONTEND=noninteractive");
    // Its result is not checked, so one unreachable repository does not block the upgrade, which
    // then works from the index at hand.
    s.line("apt-get update");
    s.line(fill("apt-get install -y --only-upgrade {} $pkgs || exit 1", dpkg_options));
  } else if (is_rpm(pm)) {
    s.line(fill("{} upgrade -y $pkgs || exit 1", pm));
  } else {
    // Any manager other than apt-get, dnf and yum is treated as apk here and in the removal
    // script, whereas the install script refuses an unknown one.
    s.line("apk update && apk add --upgrade $pkgs || exit 1");
  }
  if (!record.unit.empty() && host.init_system == "systemd") {
    const std::string unit = shell_single_quote(record.unit);
    // When a running program's file has been replaced, its /proc exe link ends in "(deleted)",
    // meaning that the old version is still in memory. If the package already restarted the
    // service, the link is normal and there is no second restart. A stopped service has MainPID 0
    // and stays stopped.
    s.line(fill("pid=$(systemctl show -p MainPID --value {} 2>/dev/null)", unit));
    s.line(fill("if [ -n \"$pid\" ] && [ \"$pid\" != 0 ] && readlink \"/proc/$pid/exe\" 2>/dev/null | grep -q "
                "'(deleted)'; then echo 'Restarting the service to load the updated version'; systemctl restart {} || "
                "exit 1; fi",
                unit));
    // The unit's name travels as its own quoted word next to the double-quoted text.
    s.line(fill("printf '%s\\n' \"Service \"{}\": $(systemctl is-active {})\"", unit, unit));
  }
  return s.text;
}

std::string engine_removal_script(DbServerEngine engine, const DbEngineRecord& record, const DbHostFacts& host,
                                  bool delete_data) {
  const std::string& pm = host.package_manager;
  Script s{engine_packages_preamble(engine, pm, false, "Removing")};
  // The service is stopped while its unit or init script is still installed. Errors are ignored,
  // because a service that is already down must not block the removal.
  if (!record.unit.empty()) {
    const std::string unit = shell_single_quote(record.unit);
    if (host.init_system == "openrc")
      s.line(fill("PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service {} stop 2>/dev/null; rc-update del {} default 2>/dev/null", unit, unit));
    else
      s.line(fill("systemctl stop {} 2>/dev/null", unit));
  }
  if (is_rpm(pm)) {
    s.line(fill("{} remove -y $pkgs || exit 1", pm));
  } else if (pm == "apt-get") {
    s.line("export DEBIAN_FRONTEND=noninteractive");
    if (delete_data && engine == DbServerEngine::postgres) {
      // Runs before the purge, while the cluster tools are still installed.
      auto cluster = record.extras.find("cluster");
      if (cluster != record.extras.end()) {
        const std::string& words = cluster->second;
        auto blank = words.find(' ');
        // Accepts exactly two words, version and name: "16 main" gives '16' and 'main'. "16", "16
        // " and "16 main x" are skipped.
        if (blank != std::string::npos && blank > 0 && blank + 1 < words.size() &&
            words.find(' ', blank + 1) == std::string::npos)
          s.line(fill("if command -v pg_dropcluster >/dev/null 2>&1; then pg_dropcluster --stop {} {} || true; fi",
                      shell_single_quote(words.substr(0, blank)), shell_single_quote(words.substr(blank + 1))));
      }
    }
    // purge also deletes the packages' configuration files, which remove leaves in place.
    s.line(fill("apt-get {} -y $pkgs || exit 1", delete_data ? "purge" : "remove"));
  } else {
    s.line("apk del $pkgs || exit 1");
  }
  if (delete_data) {
    // Reached only after the packages are gone, since a failed removal has exited by then with the
    // data untouched. The message is printed only if rm succeeded.
    if (is_safe_data_dir(record.data_dir))
      s.line(fill("rm -rf -- {} && echo {}", shell_single_quote(record.data_dir),
                  shell_single_quote(fill("Deleted data directory {}", record.data_dir))));
    else
      s.line("echo " + shell_single_quote("The data directory could not be determined safely, so no data was deleted."));
  } else if (!record.data_dir.empty()) {
    s.line("echo " + shell_single_quote(fill("Data directory kept: {}", record.data_dir)));
  }
  s.line("echo " + shell_single_quote(fill("{} was removed.", engine_label(engine))));
  return s.text;
}

std::string package_task_title(DbPackageAction action, DbServerEngine engine, const DbEngineRecord& record) {
  switch (action) {
    case DbPackageAction::install: return fill("Install {}", engine_label(engine));
    case DbPackageAction::update:
      return fill("Update {} to {}", engine_label(engine), record.update_version.value_or(""));
    case DbPackageAction::uninstall: return fill("Uninstall {}", engine_label(engine));
  }
  return {};
}

std::string_view package_task_kind(DbPackageAction action) {
  constexpr std::array<std::string_view, 3> kinds{"Install", "Uninstall", "Update"};
  return kinds[static_cast<std::size_t>(action)];
}

std::string package_index_refresh_command(std::string_view package_manager) {
  if (is_rpm(package_manager)) return fill("{} -q makecache", package_manager);
  if (package_manager == "apt-get") return "apt-get update";
  return "apk update";
}

std::string updates_available_text(std::size_t count) {
  if (count == 0) return "All installed database servers are up to date.";
  if (count == 1) return "1 update available.";
  return fill("{} updates available.", count);
}

// Decides whether removal may run rm -rf on a path, from the text alone. It wants an absolute path
// at least three folders deep under a known root, so "/var/lib/mysql" passes, while "/var/lib" and
// "/etc/mysql/data" do not.
bool is_safe_data_dir(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Refuses ".." anywhere, even within a name, because the depth counted below would otherwise not
  // be the real one.
  if (path.find("..") != std::string_view::npos || path.find('\n') != std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The last piece ends at size(), after which start goes past it and ends the loop. Empty pieces
  // are dropped, so "/var//lib" still counts as two.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // A "." piece names the same folder again, so it must not count towards the depth.
    if (end > start && path.substr(start, end - start) != ".") parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 3) return false;
  constexpr std::array<std::string_view, 7> roots{"var", "srv", "opt", "mnt", "usr", "data", "home"};
  constexpr std::array<std::string_view, 4> banned{"bin", "sbin", "share", "include"};
  if (std::find(roots.begin(), roots.end(), parts[0]) == roots.end()) return false;
  if (std::find(banned.begin(), banned.end(), parts[1]) != banned.end()) return false;
  // Under /usr only /usr/local is accepted: "/usr/local/mysql" passes, "/usr/lib/mysql" does not.
  return parts[0] != "usr" || parts[1] == "local";
}

// Renames the directory to a sibling whose name carries the date and time, so earlier copies are
// kept. The steps are chained with &&, so the QUARN_MOVED line with the new path appears only
// after the move succeeded; a missing directory gives no line and a failing status.
std::string set_aside_script(std::string_view path) {
  return fill("d={}; n=\"$d.quarn-old-$(date +%Y%m%d-%H%M%S)\"; [ -d \"$d\" ] && mv -- \"$d\" \"$n\" && printf '%s\\n' "
              "\"QUARN_MOVED=$n\"",
              shell_single_quote(path));
}

}  // namespace quarn::databases
