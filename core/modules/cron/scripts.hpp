#pragma once
// The remote commands of the cron feature: reading and installing crontabs, their backups,
// running a job or a periodic script now, and listing crontab owners.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/cron/crontab.hpp"
#include "core/modules/cron/target.hpp"

namespace quarn::cron {

inline constexpr std::string_view root_refusal =
    "This needs root. This login has no sudo rights, or no sudo password is saved for it.";

// "crontab -l", "crontab -l -u 'user'" or "cat -- 'path'", in the C locale so that the
// missing-crontab messages can be recognised.
std::string crontab_read_command(const Target& target);
// The login's own crontab through "crontab -u" when its crontab program is not setuid.
std::string crontab_read_as_root_command(std::string_view login);

// Reads the read command's output: the text and whether the crontab exists, or the failure.
struct ReadOutcome {
  std::string text;
  bool exists = false;
};

std::expected<void, std::string> check_system_crontab_path(std::string_view path);

// The backup tag: "user-NAME" or "file" with the path's "/" as "_", every other character
// outside [A-Za-z0-9._-] as "_".
std::string crontab_backup_tag(const Target& target, std::string_view me);
// Saves standard input into the login's backup folder and prints the backup's path; the saved
// byte count must equal `bytes`, so a cut-off transfer leaves no backup and stops the edit.
std::string crontab_backup_script(const Target& target, std::string_view me, std::size_t bytes);

// Installs standard input as the crontab: the text goes to a private temporary file first and is
// installed only when all `bytes` arrived. `crontab_user` set: "crontab -u USER FILE".
std::string crontab_write_command(const Target& target, std::optional<std::string> crontab_user,
                                  std::size_t bytes);

struct RunScript {
  std::string script;
  bool needs_root = false;
};

// A job once as cron would run it, with cron's "%" rule, the crontab's environment and the
// job's shell and user.
RunScript build_run_as_script(const CronJob& job, std::string_view run_as, std::string_view me);
std::string build_run_script_command(std::string_view path);

// Command text and standard input of a job's command after cron's "%" rule.
struct PercentSplit {
  std::string command;
  std::optional<std::string> input;
};
PercentSplit split_percent(std::string_view command);
// The command as the run log shows it: cut at the first unescaped "%", "\%" as "%", trimmed.
std::string logged_command(std::string_view command);

// A name cron's tools accept: ASCII letters, digits, "_", ".", "$", "-", not starting with "-".
bool valid_user_name(std::string_view name);

// Only scripts inside the /etc/cron.* folders: no ".." component, no "//".
bool is_periodic_script_path(std::string_view path);

std::string_view cron_users_script();
struct CrontabOwners {
  std::vector<std::string> with_crontab;
  std::vector<std::string> others;
};
CrontabOwners parse_cron_users(std::string_view output, std::string_view me);

std::string cron_user_exists_command(std::string_view user);
std::string cron_script_read_command(std::string_view path);

std::string_view cron_install_script();
std::string cron_start_service_command(std::string_view unit);

}  // namespace quarn::cron
