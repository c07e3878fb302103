// The PHP task actions: their checks, titles and kinds, the package lists and placeholders of
// their scripts, and the repository script's fingerprint check before any source list is
// written (the Ubuntu branch by its text; the Debian branch also runs on the test host).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/modules/runtimes/php_tasks.hpp"

namespace quarn::runtimes {
namespace {

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(PhpTasks, ChecksTitlesAndKinds) {
  struct Case {
    PhpTaskRequest request;
    const char* answer;  // the refusal, or "title|kind"
  };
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
    EXPECT_EQ(task ? task->title + "|" + task->kind : task.error(), c.answer);
  }
  EXPECT_EQ(php_task({"aptUpdate"})->command, "apt-get update");
}

TEST(PhpTasks, ScriptsCarryTheirPackagesAndChoices) {
  PhpTaskRequest install{"install", "8.3"};
  install.extensions = {"gd", "Bad Name", "mysql"};
  const std::string with_fpm = php_task(install)->command;
  EXPECT_TRUE(has(with_fpm, R"(for p in '\''php8.3-cli'\'' '\''php8.3-fpm'\'' '\''php8.3-gd'\'' '\''php8.3-mysql'\''; do)"))
      << with_fpm;
  EXPECT_TRUE(has(with_fpm, "if [ 0 = 1 ]"));
  install.fpm = false;
  install.make_default = true;
  const std::string without = php_task(install)->command;
  EXPECT_FALSE(has(without, "php8.3-fpm"));
  EXPECT_TRUE(has(without, "if [ 1 = 1 ]"));
  EXPECT_TRUE(has(php_upgrade_script("8.3"), "apt-get install -y --only-upgrade $pk"));
  EXPECT_TRUE(has(php_upgrade_script("8.3"), R"~(awk '$2=="installed"{print $1}')~"));
  EXPECT_TRUE(has(php_remove_version_script("8.3"), "apt-get remove -y $pk"));
  EXPECT_TRUE(has(php_extension_package_script("8.3", "php8.3-gd", true),
                  "apt-get update -qq || true\napt-get install -y 'php8.3-gd'"));
  EXPECT_TRUE(has(php_extension_package_script("8.3", "php8.3-gd", false), "\napt-get remove -y 'php8.3-gd'\n"));
  EXPECT_EQ(php_remove_repo_command(),
            "set -eu; rm -f /etc/apt/sources.list.d/quarn-php.list /etc/apt/keyrings/quarn-zolvane-php.asc "
            "/usr/share/keyrings/quarn-tremik-php.gpg; apt-get update; echo 'Repository removed. Packages "
            "already installed from it stay installed.'");
  const std::string def = php_default_script("8.2");
  EXPECT_TRUE(has(def, "X='8.2'\nupdate-alternatives --set php \"/usr/bin/php$X\""));
  EXPECT_EQ(php_default_answer("8.2", "php -v -> PHP 8.2.29 (cli)\nDefault is now PHP 8.2\n"), "php -v -> PHP 8.2.29 (cli)");
  EXPECT_EQ(php_default_answer("8.2", ""), "Now PHP 8.2");
}

TEST(PhpTasks, RepositoryScriptPinsBothKeysAndFollowsTheConfiguredBase) {
  const std::string built_in = php_repo_script();
  // Ubuntu: the key by fingerprint from the key server, checked again after the download.
  EXPECT_TRUE(has(built_in, R"~(dl 'https://keyserver.ubuntu.com'"/pks/lookup?op=get&search=0x"'14AA40EC0831756756D7F66C4F4EA0AAE5267A6C' "$K")~"));
  EXPECT_TRUE(has(built_in, R"~(if [ "$(fpr "$K")" != '14AA40EC0831756756D7F66C4F4EA0AAE5267A6C' ]; then rm -f "$K"; echo "The signing key of ondrej/php does not have the expected fingerprint; nothing was added."; exit 1; fi)~"));
  EXPECT_TRUE(has(built_in, R"~(echo "deb [signed-by=$K] "'https://ppa.launchpadcontent.net/ondrej/php/ubuntu'" $VERSION_CODENAME main" > "$L")~"));
  EXPECT_TRUE(has(built_in, R"~(The signing key of packages.sury.org does not have the expected fingerprint)~"));
  EXPECT_TRUE(has(built_in, R"~(grep -Eq 'ondrej/php|packages\.sury\.org/php')~"));
  EXPECT_TRUE(has(built_in, "need gpg gnupg"));
  // The key check stands before the list is written in both branches.
  EXPECT_LT(built_in.find("The signing key of ondrej/php"), built_in.find("> \"$L\""));
  setenv("QUARN_PHP_DEBIAN_URL", "http://10.213.0.1:18001/php", 1);
  setenv("QUARN_PHP_DEBIAN_KEY_FPR", "0123456789ABCDEF0123456789ABCDEF01234567", 1);
  const std::string stand_in = php_repo_script();
  EXPECT_TRUE(has(stand_in, R"~(dl 'http://10.213.0.1:18001/php'"/apt.gpg" "$K")~"));
  EXPECT_TRUE(has(stand_in, R"~(!= '0123456789ABCDEF0123456789ABCDEF01234567' ])~"));
  EXPECT_EQ(php_archive_pattern(), R"(ondrej/php|10\.213\.0\.1:18001/php)");
  setenv("QUARN_PHP_DEBIAN_KEY_FPR", "not a fingerprint", 1);
  EXPECT_EQ(php_debian_key_fingerprint(), "15058500A0235D97F5D10063B188E2B695BD4743");
  unsetenv("QUARN_PHP_DEBIAN_URL");
  unsetenv("QUARN_PHP_DEBIAN_KEY_FPR");
}

}  // namespace
}  // namespace quarn::runtimes
