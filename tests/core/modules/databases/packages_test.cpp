/*
 * Checks the shell scripts that install, update and remove database servers, partly by searching
 * their text and partly by running pieces under sh. Where a script part is run, a prelude in the
 * same shell replaces tools such as dpkg-query, rpm or curl, so no real package is touched. The
 * remaining tests cover task titles, the decoding of actions, the rule for which data directories
 * may be deleted, and moving a directory aside. The signing key test needs a working gpg, since it
 * makes its own keys.
 */
#include "core/modules/databases/packages.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json/strict_reader.hpp"
#include "tests/support/shell_syntax.hpp"

namespace quarn::databases {
namespace {

using E = DbServerEngine;

// The system name stays Debian even for dnf or apk, so callers vary only the package manager and
// the init system.
DbHostFacts host(std::string pm, std::string init = "systemd") {
  DbHostFacts h;
  h.package_manager = std::move(pm);
  h.init_system = std::move(init);
  h.os_name = "Debian GNU/Linux 12 (bookworm)";
  return h;
}

// Runs a script under /bin/sh with stand-ins ahead of the real tools; answers its output and status.
std::string run_sh(const std::string& prelude, const std::string& script) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's script.
  auto path = std::filesystem::temp_directory_path() / ("quarn-pkg-" + std::to_string(::getpid()) + ".sh");
  // The temporary stream is closed at the end of this statement, so the whole script is on disk
  // before sh reads it. Prelude and script share one shell, which is how functions and PATH set by
  // the prelude reach the script.
  std::ofstream(path) << prelude << '\n' << script;
  std::string out;
  // The script runs in its own sh, so an exit inside it ends only that shell and the status line
  // is still printed. Error output is merged in, so an unexpected warning breaks the exact
  // comparisons below.
  FILE* pipe = popen(("sh " + path.string() + " 2>&1; echo \"EXIT $?\"").c_str(), "r");
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  std::filesystem::remove(path);
  return out;
}

// dpkg-query as the package listing prints it (name and status abbreviation), a stand-in put first
// on PATH (dash takes no hyphen in a function name).
const std::string dpkg_stand_in = R"(d=$(mktemp -d); trap 'rm -rf "$d"' EXIT
cat > "$d/dpkg-query" <<'EOT'
#!/bin/sh
printf '%s\n' 'postgresql ii ' 'postgresql-15 ii ' 'postgresql-client-15 ii ' 'postgresql-common ii ' \
  'postgresql-client-common ii ' 'postgresql-contrib ii ' 'postgresql-16 rc ' 'mariadb-server ii ' 'mariadb-server-core ii ' \
  'mariadb-client ii ' 'mariadb-common ii ' 'mariadb-plugin-provider-lz4 ii ' 'mariadb ii ' 'mysql-common ii ' \
  'redis-server ii ' 'redis-tools ii ' 'redis-sentinel ii ' 'libredis1 ii '
EOT
chmod 755 "$d/dpkg-query"; PATH="$d:$PATH")";

TEST(DbPackages, InstalledPackagesSelectedByPattern) {
  struct Case {
    E engine;
    bool for_update;
    std::string want;
  };
  const std::vector<Case> cases = {
      {E::postgres, true, "postgresql-15 postgresql-client-15 "},
      {E::postgres, false, "postgresql postgresql-15 postgresql-client-15 postgresql-contrib "},
      {E::mariadb, false, "mariadb-server mariadb-server-core mariadb-client mariadb-plugin-provider-lz4 mariadb "},
      {E::redis, true, "redis-server redis-tools "},
      {E::mysql, false, ""},
  };
  for (const auto& c : cases) {
    // The tested line leaves its result in $pkgs; the brackets make the trailing space, or an
    // empty list, visible.
    auto out = run_sh(dpkg_stand_in, installed_packages_line(c.engine, "apt-get", c.for_update) + "\necho \"[$pkgs]\"");
    EXPECT_EQ(out, "[" + c.want + "]\nEXIT 0\n") << engine_label(c.engine);
  }
  auto guard = run_sh(dpkg_stand_in, engine_packages_preamble(E::mongo, "apt-get", false, "Removing"));
  EXPECT_EQ(guard, "No installed MongoDB packages were found.\nEXIT 1\n");
  // The names arrive unsorted and with postgresql-server twice; the result is sorted, has no
  // duplicates and leaves out valkey. A shell function is enough here because rpm has no hyphen.
  auto rpm = run_sh(R"(rpm() { printf '%s\n' postgresql-server postgresql postgresql-server valkey; })",
                    installed_packages_line(E::postgres, "dnf", true) + "\necho \"[$pkgs]\"");
  EXPECT_EQ(rpm, "[postgresql postgresql-server ]\nEXIT 0\n");
  // An empty package manager falls through to the apk form of the listing.
  EXPECT_NE(installed_packages_line(E::redis, "", false).find("apk info"), std::string::npos);
}

TEST(DbPackages, ScriptsParseAndCarryTheirLines) {
  DbEngineRecord maria = empty_engine_record(E::mariadb);
  maria.unit = "mariadb";
  maria.data_dir = "/var/lib/mysql";
  DbEngineRecord pg = empty_engine_record(E::postgres);
  pg.unit = "postgresql@15-main";
  pg.data_dir = "/var/lib/postgresql/15/main";
  // The cluster is kept as version and name in one text; the removal script splits "15 main" into
  // the two arguments '15' and 'main'.
  pg.extras["cluster"] = "15 main";
  const MongoRepository mongo{"http://10.0.0.1:8080/repo", "http://k/apt.asc", "http://k/rpm.asc", "http://p/list"};
  std::vector<std::string> scripts;
  // Five package managers times five engines times three scripts gives 75 scripts, including
  // combinations that only print a refusal.
  for (auto pm : {"apt-get", "dnf", "yum", "apk", ""})
    for (auto e : {E::mysql, E::mariadb, E::postgres, E::mongo, E::redis}) {
      scripts.push_back(engine_install_script(e, host(pm), mongo));
      // Engines other than PostgreSQL borrow the MariaDB record, which is enough because this loop
      // checks shell syntax, not content.
      scripts.push_back(engine_update_script(e, e == E::postgres ? pg : maria, host(pm)));
      scripts.push_back(engine_removal_script(e, e == E::postgres ? pg : maria, host(pm, "openrc"), true));
    }
  for (const auto& s : scripts) EXPECT_TRUE(quarn::test::shell_syntax_ok(s)) << s;

  // With data deletion off, the packages are removed without purge and the script ends by naming
  // the directory that was kept.
  auto removal = engine_removal_script(E::mariadb, maria, host("apt-get"), false);
  EXPECT_NE(removal.find("systemctl stop 'mariadb' 2>/dev/null\n"), std::string::npos);
  EXPECT_NE(removal.find("apt-get remove -y $pkgs || exit 1\n"), std::string::npos);
  EXPECT_EQ(removal.find("purge"), std::string::npos);
  EXPECT_TRUE(removal.ends_with("echo 'Data directory kept: /var/lib/mysql'\necho 'MariaDB was removed.'\n")) << removal;

  auto purge = engine_removal_script(E::postgres, pg, host("apt-get"), true);
  // The searched text spans both commands and so pins their order: the cluster is dropped before
  // the packages are purged. The "|| true" lets the purge go on when dropping fails.
  EXPECT_NE(purge.find("pg_dropcluster --stop '15' 'main' || true; fi\napt-get purge -y $pkgs"), std::string::npos) << purge;
  EXPECT_NE(purge.find("rm -rf -- '/var/lib/postgresql/15/main' && echo 'Deleted data directory /var/lib/postgresql/15/main'"),
            std::string::npos);
  // pg_dropcluster is a Debian tool, so a dnf host must not get the call.
  EXPECT_EQ(engine_removal_script(E::postgres, pg, host("dnf"), true).find("pg_dropcluster"), std::string::npos);
  // Deletion is asked for here too, but for /data the script has to carry a message in place of
  // the deletion.
  DbEngineRecord unsafe = maria;
  unsafe.data_dir = "/data";
  EXPECT_NE(engine_removal_script(E::mariadb, unsafe, host("apt-get"), true)
                .find("echo 'The data directory could not be determined safely, so no data was deleted.'"),
            std::string::npos);

  // The restart takes its unit from the record, not from the engine: a Redis update given the
  // MariaDB record restarts 'mariadb'. The two dpkg options keep locally edited configuration
  // files without stopping to ask.
  auto update = engine_update_script(E::redis, maria, host("apt-get"));
  EXPECT_NE(update.find("apt-get install -y --only-upgrade -o Dpkg::Options::=--force-confdef -o "
                        "Dpkg::Options::=--force-confold $pkgs || exit 1\n"),
            std::string::npos);
  EXPECT_NE(update.find("systemctl restart 'mariadb' || exit 1; fi\n"), std::string::npos);
  // MainPID is a systemd property, so the OpenRC script must not look for it.
  EXPECT_EQ(engine_update_script(E::redis, maria, host("apt-get", "openrc")).find("MainPID"), std::string::npos);

  auto install = engine_install_script(E::mongo, host("apt-get"), mongo);
  // The configured address is in single quotes and stays literal, while $ID is in double quotes
  // for the shell to fill in on the host.
  EXPECT_NE(install.find("base='http://10.0.0.1:8080/repo'\"/apt/$ID\"\n"), std::string::npos) << install;
  EXPECT_NE(install.find("*) printf '%s\\n' \"Could not reach \"'10.0.0.1'\" to check for packages (HTTP $code)."), std::string::npos);
  EXPECT_NE(install.find("echo \"Supported platforms: \"'http://p/list'; exit 1;;"), std::string::npos);
  EXPECT_NE(engine_install_script(E::mongo, host("dnf"), mongo).find("'gpgkey=http://k/rpm.asc' > /etc/yum.repos.d/"),
            std::string::npos);
  EXPECT_NE(engine_install_script(E::mysql, host("apk", "openrc"), mongo)
                .find("echo 'Alpine Linux does not package MySQL. MariaDB is the compatible alternative.'; exit 1"),
            std::string::npos);
  EXPECT_NE(engine_install_script(E::redis, host(""), mongo).find("echo 'No supported package manager found.'; exit 1"),
            std::string::npos);
  EXPECT_EQ(mysql_leftover_guard(E::mysql),
            "if [ -e /var/lib/mysql/aria_log_control ]; then echo '/var/lib/mysql holds data files written by MariaDB. "
            "MySQL cannot use them and would not start, so nothing was installed. Move the old data directory aside "
            "(or delete it) first, then install MySQL.'; exit 1; fi");
}

TEST(DbPackages, TitlesRefreshAndReplies) {
  DbEngineRecord r = empty_engine_record(E::redis);
  // Without a known update version the title ends after "to ", trailing space included.
  EXPECT_EQ(package_task_title(DbPackageAction::update, E::redis, r), "Update Redis to ");
  r.update_version = "7.0.15";
  EXPECT_EQ(package_task_title(DbPackageAction::update, E::redis, r), "Update Redis to 7.0.15");
  // The name comes from the engine argument; the record passed here belongs to Redis and does not
  // affect the title.
  EXPECT_EQ(package_task_title(DbPackageAction::uninstall, E::postgres, r), "Uninstall PostgreSQL");
  EXPECT_EQ(package_task_kind(DbPackageAction::install), "Install");
  EXPECT_EQ(package_index_refresh_command("yum"), "yum -q makecache");
  EXPECT_EQ(package_index_refresh_command("apt-get"), "apt-get update");
  EXPECT_EQ(package_index_refresh_command(""), "apk update");
  EXPECT_EQ(updates_available_text(0), "All installed database servers are up to date.");
  EXPECT_EQ(updates_available_text(1), "1 update available.");
  EXPECT_EQ(updates_available_text(2), "2 updates available.");
  // An unknown action is refused, while a known one is also accepted as an object with the action
  // as key and null as value.
  EXPECT_FALSE(decode_package_action(json::to_document(nlohmann::json("purge"))));
  EXPECT_EQ(*decode_package_action(json::to_document(nlohmann::json::parse(R"({"update":null})"))), DbPackageAction::update);
}

TEST(DbPackages, SafeDataDirsAndSetAside) {
  // Repeated slashes, a trailing slash and "." parts are ignored before judging: /var/lib/./mysql
  // counts as /var/lib/mysql, but /var/./lib comes down to /var/lib and is refused. A "..", a
  // relative path, a line break and an empty text are refused as well.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/var/lib/mysql", true},     {"/srv/db/pg", true},     {"/home/me/redis", true}, {"/usr/local/mysql/data", true},
      {"//var//lib//mysql/", true}, {"/var/lib", false},      {"/etc/mysql/data", false}, {"/usr/lib/mysql", false},
      {"/opt/bin/x", false},        {"/var/lib/../x", false}, {"var/lib/mysql", false}, {"", false},
      {"/var/lib/my\nsql", false}, {"/var/./lib", false}, {"/srv/./db/.", false}, {"/var/lib/./mysql", true},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_data_dir(path), safe) << path;

  // The space in the folder name makes the script fail if it leaves the path unquoted.
  auto dir = std::filesystem::temp_directory_path() / ("quarn aside-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "mysql");
  auto out = run_sh("", set_aside_script((dir / "mysql").string()));
  const std::string prefix = "QUARN_MOVED=" + (dir / "mysql").string() + ".quarn-old-";
  ASSERT_TRUE(out.starts_with(prefix)) << out;
  EXPECT_EQ(out.substr(prefix.size(), 16).size(), 16u);
  EXPECT_TRUE(out.ends_with("\nEXIT 0\n"));
  EXPECT_FALSE(std::filesystem::exists(dir / "mysql"));
  // The directory was moved by the first run, so a second one finds nothing, prints nothing and
  // ends with status 1.
  EXPECT_EQ(run_sh("", set_aside_script((dir / "mysql").string())), "EXIT 1\n");
  std::filesystem::remove_all(dir);
}


// The key import runs against a key made here, fetched by a curl stand-in: only the key with the
// pinned fingerprint reaches the keyring.
TEST(DbPackages, SigningKeyImportedOnlyWithThePinnedFingerprint) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-key-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "gnupg");
  // gpg warns about a home folder that others can access, so it is limited to the owner.
  std::filesystem::permissions(dir / "gnupg", std::filesystem::perms::owner_all);
  const std::string d = dir.string();
  ASSERT_EQ(std::system(("GNUPGHOME=" + d + "/gnupg gpg --batch --quiet --passphrase '' --quick-gen-key 'T <t@example.com>' "
                         "ed25519 sign never 2>/dev/null && GNUPGHOME=" + d + "/gnupg gpg --batch --armor --export > " + d +
                         "/key.asc")
                            .c_str()),
            0);
  // In gpg's colon format, field 10 of an fpr record is the fingerprint; awk stops at the first,
  // that of the primary key.
  const std::string fingerprint = run_sh("", "GNUPGHOME=" + d + "/gnupg gpg --batch --with-colons --list-keys 2>/dev/null | "
                                                "awk -F: '$1 == \"fpr\" {print $10; exit}'");
  // run_sh adds its status line to the output, so only the text before the first line break is the
  // fingerprint.
  const std::string fpr = fingerprint.substr(0, fingerprint.find('\n'));
  ASSERT_EQ(fpr.size(), 40u) << fingerprint;
  const std::string curl_stand_in = "mkdir -p " + d + "/bin; printf '%s\\n' '#!/bin/sh' 'cp " + d +
                                    "/key.asc \"$3\"' > " + d + "/bin/curl; chmod 755 " + d + "/bin/curl; PATH=" + d +
                                    "/bin:$PATH";
  const std::string keyring = d + "/keyring.gpg";

  // Forty letters have the length of a real fingerprint, so the refusal comes from the comparison,
  // not from a malformed value.
  auto wrong = run_sh(curl_stand_in, pinned_key_import("https://k/key.asc", std::string(40, 'A'), keyring, "MongoDB"));
  EXPECT_EQ(wrong, "MongoDB's signing key does not have the pinned fingerprint; nothing was installed.\nEXIT 1\n");
  EXPECT_FALSE(std::filesystem::exists(keyring));

  // A successful import prints nothing and does not exit, so the command after it still runs.
  auto right = run_sh(curl_stand_in, pinned_key_import("https://k/key.asc", fpr, keyring, "MongoDB") + "\necho done");
  EXPECT_EQ(right, "done\nEXIT 0\n");
  EXPECT_TRUE(std::filesystem::file_size(keyring) > 0);

  // The pinned key with another beside it: apt would trust both, so the file is refused.
  std::filesystem::remove(keyring);
  // The second key goes into the same gpg home, so the new export holds both. The import below
  // still gets the first key's correct fingerprint, which shows that a match alone is not enough.
  ASSERT_EQ(std::system(("GNUPGHOME=" + d + "/gnupg gpg --batch --quiet --passphrase '' --quick-gen-key 'U <u@example.com>' "
                         "ed25519 sign never 2>/dev/null && GNUPGHOME=" + d + "/gnupg gpg --batch --armor --export > " + d +
                         "/key.asc")
                            .c_str()),
            0);
  auto two = run_sh(curl_stand_in, pinned_key_import("https://k/key.asc", fpr, keyring, "MongoDB"));
  EXPECT_EQ(two, "MongoDB's signing key does not have the pinned fingerprint; nothing was installed.\nEXIT 1\n");
  EXPECT_FALSE(std::filesystem::exists(keyring));
  // Making keys starts a gpg-agent tied to this home folder; it is stopped before the folder is
  // deleted.
  std::system(("GNUPGHOME=" + d + "/gnupg gpgconf --kill gpg-agent 2>/dev/null").c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarn::databases
