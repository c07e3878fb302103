/*
 * Builds the shell commands that read, back up, save and restore a configuration file, and
 * recognises backup paths; running them is left to the caller.
 */
#include "core/modules/databases/config_files.hpp"

#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::databases {

using text::fill;
using text::shell_single_quote;

bool is_config_backup_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find(".quarn-bak-") != std::string_view::npos &&
         path.find('\n') == std::string_view::npos;
}

bool is_backup_of(std::string_view backup, std::string_view path) {
  // The marker must follow the path directly: "/etc/my.cnf.quarn-bak-1" belongs to "/etc/my.cnf",
  // not to "/etc/my".
  return is_config_backup_path(backup) && !path.empty() && backup.starts_with(path) &&
         backup.substr(path.size()).starts_with(".quarn-bak-");
}

std::string config_read_command(std::string_view path) {
  // Asks for one byte beyond the limit, so 2,000,001 bytes received reveal an oversized file.
  return fill("head -c {} -- {}", config_read_limit + 1, shell_single_quote(path));
}

std::string config_backup_command(std::string_view path) {
  // The shell's process id keeps two backups within one second apart.
  return fill("f={}; bak=\"$f.quarn-bak-$(date +%Y%m%d-%H%M%S)-$$\"; cp -p -- \"$f\" \"$bak\" && printf '%s\\n' \"QUARN_BAK=$bak\"",
              shell_single_quote(path));
}

std::string config_save_command(std::string_view path, std::string_view backup, std::size_t size) {
  std::string s;
  s += fill("f={}; bak={}; n={}\n", shell_single_quote(path), shell_single_quote(backup), size);
  s += "t=$(umask 077 && mktemp -- \"$(dirname -- \"$f\")/.quarn-save-XXXXXXXX\") || exit 1\n";
  s += "trap 'rm -f -- \"$t\"' EXIT\n";
  s += "trap 'exit 1' HUP INT TERM\n";
  s += "cat > \"$t\" || exit 1\n";
  s += "got=$(wc -c < \"$t\" | tr -d ' ')\n";
  // The count is compared before the target is opened, because the redirection below empties it at
  // once and cut-off input would destroy it.
  s += "[ \"$got\" = \"$n\" ] || { printf '%s\\n' \"Received $got of $n bytes, so the file was not changed.\" >&2; exit 1; }\n";
  s += "cat -- \"$t\" > \"$f\" || { cat -- \"$bak\" > \"$f\"; exit 1; }\n";
  return s;
}

std::string restore_file_command(std::string_view backup, std::string_view target) {
  return fill("cat -- {} > {}", shell_single_quote(backup), shell_single_quote(target));
}

}  // namespace quarn::databases
