// The PHP task actions: their checks, titles and kinds, the package lists and placeholders of
// their scripts, and the repository script's fingerprint check before any source list is
// written (the Ubuntu branch by its text; the Debian branch also runs on the test host).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/modules/runtimes/php_tasks.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

// Checks what php_task makes of a request, a title, kind and command or else an error, and
// searches the scripts behind it for the fragments that matter. Most scripts are only compared as
// text, with has as the search. The key check is the exception: the last test runs
// kKeyFingerprintFunction, which the repository script also contains, under dash on freshly made
// keys. The Debian archive's address and fingerprint can be overridden through the process
// environment, so the test that sets them clears them at its end.
bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(PhpTasks, ChecksTitlesAndKinds) {
  struct Case {
    PhpTaskRequest request;
    const char* answer;  // the refusal, or "title|kind"
  };
  // Fields that an action does not use are not checked: aptUpdate passes with a bad line and a bad
  // package. A package must start with the prefix of its own line, so php8.2-gd is refused for
  // 8.3, and the version is checked before the package, as the last case shows.
  const std::vector<Case> cases{
      {{"upgrade", "8.3"}, "Unknown action."},
      {{"Update", "8.3"}, "Unknown action."},
      {{"update", "8"}, "Invalid PHP version."},
      {{"install", "php8.3"}, "Invalid PHP version."},
      {{"update", "8.3"}, "Update PHP 8.3|Runtime update"},
      {{"install", "8.3"}, "Install PHP 8.3|Runtime install"},
      {{"uninstall", "8.3"}, "Uninstall PHP 8.3|Runtime removal"},
      {{"aptUpdate", "bad line", "bad pkg"}, "Refresh package lists|Package source"},
      {{"addRepo"}, "Add PHP repository|Package source"},
      {{"removeRepo"}, "Remove PHP repository|Package source"},
      {{"installPackage", "8.3", "php8.3-gd"}, "Install php8.3-gd|PHP extension"},
      {{"removePackage", "8.3", "php8.3-gd"}, "Remove php8.3-gd|PHP extension"},
      {{"installPackage", "8.3", "php8.3-"}, "Install php8.3-|PHP extension"},
      {{"installPackage", "8.3", "php8.2-gd"}, "Invalid package."},
      {{"installPackage", "8.3", "gd"}, "Invalid package."},
      {{"installPackage", "8.3", "PHP8.3-gd"}, "Invalid package."},
      {{"removePackage", "8.3", "php8.3-gd;rm"}, "Invalid package."},
      {{"installPackage", "x", "gd"}, "Invalid PHP version."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.action + " " + c.request.line + " " + c.request.package);
    auto task = php_task(c.request);
    // Folds both outcomes into one string, so that a refusal and a task can share the answer
    // column.
    EXPECT_EQ(task ? task->title + "|" + task->kind : task.error(), c.answer);
  }
  EXPECT_EQ(php_task({"aptUpdate"})->command, "apt-get update");
}

TEST(PhpTasks, ScriptsCarryTheirPackagesAndChoices) {
  PhpTaskRequest install{"install", "8.3"};
  // The malformed name is dropped without refusing the install; gd and mysql become php8.3-gd and
  // php8.3-mysql in the loop below.
  install.extensions = {"gd", "Bad Name", "mysql"};
  const std::string with_fpm = php_task(install)->command;
  EXPECT_TRUE(has(with_fpm, R"(for p in '\''php8.3-cli'\'' '\''php8.3-fpm'\'' '\''php8.3-gd'\'' '\''php8.3-mysql'\''; do)"))
      << with_fpm;
  // The choice is written into the script as 0 or 1, so the block for the default is present
  // either way and the shell decides whether it runs.
  EXPECT_TRUE(has(with_fpm, "if [ 0 = 1 ]"));
  install.fpm = false;
  install.make_default = true;
  const std::string without = php_task(install)->command;
  EXPECT_FALSE(has(without, "php8.3-fpm"));
  EXPECT_TRUE(has(without, "if [ 1 = 1 ]"));
  EXPECT_TRUE(has(php_upgrade_script("8.3"), "apt-get install -y --only-upgrade $pk"));
  EXPECT_TRUE(has(php_upgrade_script("8.3"), R"~(awk '$2=="installed"{print $1}')~"));
  EXPECT_TRUE(has(php_remove_version_script("8.3"), "apt-get remove -y $pk"));
  // A failed refresh of the package lists does not stop the install, which can still work from the
  // lists already there.
  EXPECT_TRUE(has(php_extension_package_script("8.3", "php8.3-gd", true),
                  "apt-get update -qq || true\napt-get install -y 'php8.3-gd'"));
  EXPECT_TRUE(has(php_extension_package_script("8.3", "php8.3-gd", false), "\napt-get remove -y 'php8.3-gd'\n"));
  // The files go first, so that the update that follows no longer reads the repository. With set
  // -e a missing file would end the command, but rm -f does not fail on one.
  EXPECT_EQ(php_remove_repo_command(),
            "set -eu; rm -f /etc/apt/sources.list.d/quarn-php.list /etc/apt/keyrings/quarn-zolvane-php.asc "
            "/usr/share/keyrings/quarn-tremik-php.gpg; apt-get update; echo 'Repository removed. Packages "
            "already installed from it stay installed.'");
  const std::string def = php_default_script("8.2");
  EXPECT_TRUE(has(def, "X='8.2'\nupdate-alternatives --set php \"/usr/bin/php$X\""));
  // The line with the PHP version is preferred as the answer; empty output falls back to a fixed
  // text.
  EXPECT_EQ(php_default_answer("8.2", "php -v -> PHP 8.2.29 (cli)\nDefault is now PHP 8.2\n"), "php -v -> PHP 8.2.29 (cli)");
  EXPECT_EQ(php_default_answer("8.2", ""), "Now PHP 8.2");
}

TEST(PhpTasks, RepositoryScriptPinsBothKeysAndFollowsTheConfiguredBase) {
  const std::string built_in = php_repo_script();
  // Ubuntu: the key by fingerprint from the key server, checked again after the download.
  EXPECT_TRUE(has(built_in, R"~(dl 'https://keyserver.ubuntu.com'"/pks/lookup?op=get&search=0x"'14AA40EC0831756756D7F66C4F4EA0AAE5267A6C' "$W/key")~"));
  // A file with no key or with several makes key_fpr print nothing, which differs from the
  // fingerprint too and ends the script in the same way.
  EXPECT_TRUE(has(built_in, R"~(if [ "$(key_fpr "$W/key")" != '14AA40EC0831756756D7F66C4F4EA0AAE5267A6C' ]; then echo "The signing key of ondrej/php does not have the expected fingerprint; nothing was added."; exit 1; fi)~"));
  EXPECT_TRUE(has(built_in, kKeyFingerprintFunction));
  // signed-by ties the key to this one source, so apt does not accept it for other repositories.
  EXPECT_TRUE(has(built_in, R"~(printf '%s\n' "deb [signed-by=$K] "'https://ppa.launchpadcontent.net/ondrej/php/ubuntu'" $VERSION_CODENAME main" > "$L")~"));
  EXPECT_TRUE(has(built_in, R"~(The signing key of packages.sury.org does not have the expected fingerprint)~"));
  EXPECT_TRUE(has(built_in, R"~(grep -Eq 'ondrej/php|packages\.sury\.org/php')~"));
  EXPECT_TRUE(has(built_in, "need gpg gnupg"));
  // In both branches the key check stands before the key is put in place and the list written.
  for (const std::string_view archive : {"ondrej/php", "packages.sury.org"}) {
    // Both branches contain the same install and list lines, so the searches start at this
    // branch's check; from the beginning, the second archive would find the lines of the first. If
    // the check is absent, both positions are npos and the comparison fails.
    const size_t check = built_in.find(std::string("The signing key of ") + std::string(archive));
    EXPECT_LT(check, built_in.find("install -m 644 \"$W/key\" \"$K\"", check)) << archive;
    EXPECT_LT(built_in.find("install -m 644 \"$W/key\" \"$K\"", check), built_in.find("> \"$L\"", check)) << archive;
  }
  // The variables are read at each call, so the next script already uses them.
  setenv("QUARN_PHP_DEBIAN_URL", "http://10.213.0.1:18001/php", 1);
  setenv("QUARN_PHP_DEBIAN_KEY_FPR", "0123456789ABCDEF0123456789ABCDEF01234567", 1);
  const std::string stand_in = php_repo_script();
  EXPECT_TRUE(has(stand_in, R"~(dl 'http://10.213.0.1:18001/php'"/apt.gpg" "$W/key")~"));
  EXPECT_TRUE(has(stand_in, R"~(!= '0123456789ABCDEF0123456789ABCDEF01234567' ])~"));
  // The scheme is cut off and the dots are escaped, so that in grep they match only a dot.
  EXPECT_EQ(php_archive_pattern(), R"(ondrej/php|10\.213\.0\.1:18001/php)");
  // A malformed fingerprint is ignored in favour of the built-in one, even while the address is
  // still overridden.
  setenv("QUARN_PHP_DEBIAN_KEY_FPR", "not a fingerprint", 1);
  EXPECT_EQ(php_debian_key_fingerprint(), "15058500A0235D97F5D10063B188E2B695BD4743");
  unsetenv("QUARN_PHP_DEBIAN_URL");
  unsetenv("QUARN_PHP_DEBIAN_KEY_FPR");
}

// Returns standard output only and drops the exit status, so a command that fails shows up as
// missing text.
std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// The key check on keys made here: a file with the one key gives its fingerprint; the same key
// with a second one beside it, and a file that holds no key, give none.
TEST(PhpTasks, KeyFingerprintOnlyOfAFileWithOneKey) {
  test::TempDir dir;
  const std::string d = dir.path();
  // Each key gets a GNUPGHOME of its own, so that its export holds that one key and nothing else.
  const auto make_key = [&](const std::string& name) {
    const std::string home = d + "/" + name;
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    EXPECT_EQ(std::system(("GNUPGHOME=" + home + " gpg --batch --quiet --passphrase '' --quick-gen-key '" + name +
                           " <" + name + "@example.com>' ed25519 sign never 2>/dev/null && GNUPGHOME=" + home +
                           " gpg --batch --export > " + d + "/" + name + ".gpg")
                              .c_str()),
              0);
    // In gpg's colon format the tenth field of an fpr record is the fingerprint; awk stops at the
    // first, which belongs to the primary key.
    const std::string listed = run("GNUPGHOME=" + home + " gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == \"fpr\" {print $10; exit}'");
    // gpg starts an agent for each home, and it could outlive the folder that the test removes.
    std::system(("GNUPGHOME=" + home + " gpgconf --kill gpg-agent 2>/dev/null").c_str());
    return listed.substr(0, listed.find('\n'));
  };
  const std::string pinned = make_key("archive"), other = make_key("other");
  ASSERT_EQ(pinned.size(), 40u);
  ASSERT_NE(pinned, other);
  // The exports are plain sequences of packets, so joining two files gives one file with both
  // keys.
  ASSERT_EQ(std::system(("cat " + d + "/archive.gpg " + d + "/other.gpg > " + d + "/both.gpg; echo not a key > " + d + "/none.gpg").c_str()), 0);
  std::filesystem::create_directories(d + "/w");
  std::filesystem::permissions(d + "/w", std::filesystem::perms::owner_all);
  // The quoted function and the call after it join into a single argument of dash -c, and the file
  // path that follows becomes $0.
  const std::string function = text::shell_single_quote(std::string(kKeyFingerprintFunction));
  // "both" begins with the expected key and must still give nothing, or the second key would be
  // installed along with it.
  for (const auto& [file, want] : {std::pair{"archive", pinned + "\n"}, std::pair{"both", std::string()},
                                   std::pair{"none", std::string()}})
    EXPECT_EQ(run("W=" + d + "/w dash -c " + function + "'\nkey_fpr \"$0\"' " + d + "/" + file + ".gpg"), want) << file;
}

}  // namespace
}  // namespace quarn::runtimes
