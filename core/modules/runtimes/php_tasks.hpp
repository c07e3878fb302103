#pragma once
// Changes of PHP on an apt-based server: the scripts of the package tasks (update, install and
// uninstall a line, refresh the lists, add or remove the extra archive, install or remove one
// package) and of the switch of the default `php`.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/script_text.hpp"

namespace quarn::runtimes {

inline constexpr std::string_view PHP_REPO_LIST = "/etc/apt/sources.list.d/quarn-php.list";
inline constexpr std::string_view PHP_UBUNTU_KEY_FILE = "/etc/apt/keyrings/quarn-zolvane-php.asc";
inline constexpr std::string_view PHP_DEBIAN_KEY_FILE = "/usr/share/keyrings/quarn-tremik-php.gpg";
// The Ubuntu archive's identifier ("owner/php") and its owner.
inline constexpr std::string_view PHP_UBUNTU_ARCHIVE = "ondrej/php";

// The archives and the key server: built-in https bases, each overridable by its variable like
// the download sites; the signing keys' fingerprints with them.
std::string php_debian_base_url();   // QUARN_PHP_DEBIAN_URL, the archive with its /php/ path
std::string php_ubuntu_base_url();   // QUARN_PHP_UBUNTU_URL, up to /ondrej/php/ubuntu
std::string keyserver_base_url();    // QUARN_KEYSERVER_URL
std::string php_debian_key_fingerprint();  // QUARN_PHP_DEBIAN_KEY_FPR
std::string php_ubuntu_key_fingerprint();  // QUARN_PHP_UBUNTU_KEY_FPR
// The shell function `key_fpr FILE` with a private folder in W: the fingerprint of the one
// OpenPGP key that FILE holds, read under W as a throwaway GNUPGHOME; nothing when FILE holds no
// key or several.
inline const std::string kKeyFingerprintFunction =
    "key_fpr() {\n  " + ssh::single_key_fingerprint("$W", "\"$1\"") + "\n}";

// The Debian archive's host name as the package-source row names it.
std::string php_debian_archive_host();
// The extended pattern that finds either archive in apt's sources and policy.
std::string php_archive_pattern();

std::string php_upgrade_script(std::string_view line);
std::string php_install_script(std::string_view line, bool fpm,
                               const std::vector<std::string>& extensions, bool make_default);
std::string php_remove_version_script(std::string_view line);
std::string php_extension_package_script(std::string_view line, std::string_view package,
                                         bool install);
std::string php_repo_script();
std::string php_remove_repo_command();
std::string php_default_script(std::string_view line);

struct PhpTaskRequest {
  std::string action;
  std::string line;
  std::string package;
  bool fpm = true;
  std::vector<std::string> extensions;
  bool make_default = false;
};

struct PhpTask {
  std::string title;
  std::string kind;
  std::string command;  // "sh -c '...'"
};

// The task of an action after its checks ("Unknown action.", "Invalid PHP version.",
// "Invalid package.").
std::expected<PhpTask, std::string> php_task(const PhpTaskRequest& request);

// The answer of a default switch that ended with status 0.
std::string php_default_answer(std::string_view line, std::string_view stdout_text);

}  // namespace quarn::runtimes
