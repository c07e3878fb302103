#pragma once
// The common php.ini settings of one PHP line and SAPI: reading their effective values, building
// the override file that changes them, and the write script that backs the old file up, lets PHP
// check the new one and restores the old one when PHP rejects it (also used for whole ini files).
#include <array>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::runtimes {

inline constexpr std::array<std::string_view, 8> PHP_INI_KEYS{
    "upload_max_filesize", "post_max_size",  "memory_limit",  "max_execution_time",
    "max_input_vars",      "display_errors", "date.timezone", "opcache.enable"};
inline constexpr std::string_view PHP_BACKUP_ROOT = "/var/backups/quarn";

std::string php_ini_normalize(std::string_view key, std::string_view raw);
// The key's rule message for a normalized value, or empty when it passes.
std::string php_ini_check(std::string_view key, std::string_view value);
std::string php_ini_key_alternation();
// "/usr/sbin/php-fpm8.3" for fpm, "/usr/bin/php8.3" otherwise.
std::string php_executable(std::string_view line, std::string_view sapi);
std::string php_override_file(std::string_view line, std::string_view sapi);

struct PhpIniSettings {
  std::string sapi;
  std::map<std::string, std::string> values;
  std::string loaded_file;
  std::string scan_dir;
  std::string override_file;
  std::vector<std::string> override_lines;
};

// "sh -c '...'".
std::string php_ini_read_command(std::string_view line, std::string_view sapi);
PhpIniSettings parse_php_ini_output(std::string_view sapi, std::string_view text);
json::Document to_json(const PhpIniSettings& settings);

struct PhpIniOverride {
  std::string text;
  std::map<std::string, std::string> written;
};
std::expected<PhpIniOverride, std::string> php_ini_build_override(
    const PhpIniSettings& current, const std::map<std::string, std::string>& edit);

// The script, sent unwrapped, that writes standard input, `size` bytes, to `file`.
std::string php_ini_write_script(std::string_view line, std::string_view sapi,
                                 std::string_view file, std::size_t size);
std::vector<std::string> php_ini_unconfirmed_keys(std::string_view sapi,
                                                  const std::map<std::string, std::string>& written,
                                                  const std::map<std::string, std::string>& read);
struct PhpIniSaveResult {
  std::string message;
  std::string level;
};
PhpIniSaveResult php_ini_save_result(std::string_view line, std::string_view stdout_text,
                                     const std::vector<std::string>& unconfirmed);

bool php_ini_path_allowed(std::string_view line, std::string_view path);

}  // namespace quarn::runtimes
