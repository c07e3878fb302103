/*
 * Builds the shell commands that read, back up, write and run crontab entries, and parses the
 * listing of users. Nothing runs here: the functions return text for the caller to execute on the
 * server. Paths, user names and commands go through shell_single_quote, so the shell sees each as
 * one word. Both the backup and the write start with the whole-write functions and pass the
 * expected byte count to qn_take, so a text that arrives short changes nothing. The run builders
 * share a suffix that reports the exit status.
 */
#include "core/modules/cron/scripts.hpp"

#include <algorithm>
#include <cctype>

#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::cron {

namespace {

using text::fill;
using text::shell_single_quote;

// Looks up the home folder of whoever runs the script and goes there, or to / if there is none. It
// leaves h set for run_env, so it must come first.
constexpr std::string_view run_prefix =
    R"sh(h=$(getent passwd "$(id -un)" | cut -d: -f6); cd "${h:-/}" 2>/dev/null; )sh";
// env -i drops the session's variables, leaving the command only these and the job's own. The
// job's assignments are appended after them, and for a repeated name the last one wins.
constexpr std::string_view run_env =
    R"sh(env -i HOME="${h:-/}" LOGNAME="$(id -un)" USER="$(id -un)" PATH=/usr/bin:/bin SHELL=/bin/sh)sh";
// Saves the status before printf replaces it, prints it as the last line and exits with the same
// value.
constexpr std::string_view run_suffix = R"sh(; rc=$?; printf '%s\n' "[exit status $rc]"; exit $rc)sh";

std::string folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "/etc/cron.d";
  return std::string(path.substr(0, slash));
}

// The characters a backup tag may hold. They have no special meaning to the shell, so the tag can
// stand unquoted in the prune pattern.
bool tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The whole-write functions, with the sentence for a text that did not arrive whole.
std::string whole_write(std::string_view what) {
  return ssh::whole_write_functions(fill("The {} did not arrive whole; nothing was changed.", what));
}

}  // namespace

// LC_ALL=C keeps the tools' messages untranslated.
std::string crontab_read_command(const Target& target) {
  switch (target.kind) {
    case Target::mine:
      return "LC_ALL=C crontab -l";
    case Target::user:
      return "LC_ALL=C crontab -l -u " + shell_single_quote(target.value);
    case Target::file:
      return "LC_ALL=C cat -- " + shell_single_quote(target.value);
  }
  return {};
}

std::string crontab_read_as_root_command(std::string_view login) {
  return "LC_ALL=C crontab -u " + shell_single_quote(login) + " -l";
}

// Accepts /etc/crontab or a plain name of 1 to 64 characters directly in /etc/cron.d. A slash is
// not allowed in the name, which rules out subfolders and "..", and neither is a dot, so
// "/etc/cron.d/my.job" is refused.
std::expected<void, std::string> check_system_crontab_path(std::string_view path) {
  if (path == "/etc/crontab") return {};
  constexpr std::string_view folder = "/etc/cron.d/";
  if (path.starts_with(folder)) {
    auto name = path.substr(folder.size());
    if (!name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
        }))
      return {};
  }
  return std::unexpected(fill(
      "{} is not a system crontab Quarn can write. Files in /etc/cron.d may only use letters, "
      "digits, - and _ in their name, otherwise cron ignores them.",
      path));
}

// The tag is the start of a backup's file name. /etc/cron.d/x gives "file_etc_cron.d_x", and the
// user bob gives "user-bob".
std::string crontab_backup_tag(const Target& target, std::string_view me) {
  std::string tag;
  if (target.kind == Target::file) {
    tag = "file" + target.value;
    std::ranges::replace(tag, '/', '_');
  } else {
    tag = "user-" + (target.kind == Target::mine ? std::string(me) : target.value);
  }
  for (auto& c : tag)
    if (!tag_char(c)) c = '_';
  return tag;
}

// umask and the modes keep the folder and the copy private to the login. The steps are chained
// with &&, so pruning and the printed path come only after the copy is in place. ls lists the
// newest first and tail starts at entry 21, which leaves the 20 newest for this tag.
std::string crontab_backup_script(const Target& target, std::string_view me, std::size_t bytes) {
  const std::string tag = crontab_backup_tag(target, me);
  return fill(
      R"sh({}umask 077; d="$HOME/.quarn/crontab-backups"; mkdir -p "$d" && chmod 700 "$HOME/.quarn" "$d" && f="$d/{}__$(date +%Y%m%d-%H%M%S)-$$.cron" && qn_take "$f" {} && qn_put 600 && { ls -1t "$d"/{}__*.cron 2>/dev/null | tail -n +21 | while IFS= read -r o; do rm -f -- "$o"; done; printf '%s\n' "$f"; })sh",
      whole_write("backup"), tag, bytes, tag);
}

std::string crontab_write_command(const Target& target, std::optional<std::string> crontab_user,
                                  std::size_t bytes) {
  // A system crontab is a plain file, so its folder is checked before anything is taken in, and a
  // missing one ends the script with the message on stderr.
  if (target.kind == Target::file) {
    const std::string folder = folder_of(target.value);
    const std::string message = folder +
        " does not exist: this server's cron does not read system crontab files there. Add the "
        "job to a user's crontab instead (root's for jobs that run as root).";
    // Cron reads only files of root's that no one else may write: owner and mode are set, not
    // kept.
    return fill(R"sh({}[ -d {} ] || { echo {} >&2; exit 1; }; qn_take {} {} && qn_put 644 root:root || exit)sh",
                whole_write("crontab text"), shell_single_quote(folder), shell_single_quote(message),
                shell_single_quote(target.value), bytes);
  }
  // Without a user name the text becomes the crontab of whoever runs the command.
  const std::string install =
      crontab_user ? "LC_ALL=C crontab -u " + shell_single_quote(*crontab_user) + " \"$qn_wt\""
                   : std::string("LC_ALL=C crontab \"$qn_wt\"");
  return fill(R"sh({}qn_take '' {} && {})sh", whole_write("crontab text"), bytes, install);
}

// Splits a command the way cron does: the first bare % ends the command and starts its standard
// input, and later ones become line breaks. "cat%a%b" gives the command "cat" and the input "a",
// "b", each on its own line.
PercentSplit split_percent(std::string_view command) {
  PercentSplit out;
  std::string* part = &out.command;
  bool escaped = false;
  for (char c : command) {
    if (escaped) {
      // "\%" becomes a plain %, while a backslash before another character stays. In "\\%" the two
      // backslashes pair up, so the % after them still splits.
      if (c != '%') *part += '\\';
      *part += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '%') {
      if (!out.input) {
        out.input.emplace();
        // From here on characters go to the input. It is created only once, so the pointer stays
        // valid.
        part = &*out.input;
      } else {
        *part += '\n';
      }
    } else {
      *part += c;
    }
  }
  // A backslash at the very end has nothing to escape and is kept.
  if (escaped) *part += '\\';
  if (out.input) *out.input += '\n';
  return out;
}

// Keeps the part before the first bare % with its outer blanks removed: " run.sh %x" gives
// "run.sh".
std::string logged_command(std::string_view command) {
  auto split = split_percent(command);
  std::string_view text = split.command;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Rebuilds the job as cron would run it: home folder, small environment, the job's shell and its
// input. The last non-empty SHELL of the job replaces /bin/sh. The flag in the result is false
// when the job belongs to the login itself and true when it belongs to root or another user.
RunScript build_run_as_script(const CronJob& job, std::string_view run_as, std::string_view me) {
  const auto split = split_percent(job.command);
  std::string shell = "/bin/sh";
  for (const auto& [name, value] : job.environment)
    if (name == "SHELL" && !value.empty()) shell = value;
  std::string env_list;
  for (const auto& [name, value] : job.environment)
    env_list += " " + name + "=" + shell_single_quote(value);
  std::string script(run_prefix);
  if (split.input) script += "printf '%s' " + shell_single_quote(*split.input) + " | ";
  script += std::string(run_env) + env_list + " " + shell_single_quote(shell) + " -c " +
            shell_single_quote(split.command);
  // Without input the command reads end of file at once and does not wait on the session's stdin.
  if (!split.input) script += " </dev/null";
  script += run_suffix;
  if (run_as == me) return {script, false};
  if (run_as == "root") return {script, true};
  const std::string user = shell_single_quote(run_as);
  // The script already contains quoted words, so it is quoted again as a whole to reach the inner
  // sh as one argument. The id and home lookups in it then run as the target user.
  const std::string quoted = shell_single_quote(script);
  return {"if command -v runuser >/dev/null 2>&1; then runuser -u " + user + " -- sh -c " + quoted +
              "; else su -s /bin/sh " + user + " -c " + quoted + "; fi",
          true};
}

// The suffix starts with a semicolon, so the status is also reported when the script fails.
std::string build_run_script_command(std::string_view path) {
  return "cd / && " + shell_single_quote(path) + std::string(run_suffix);
}

bool valid_user_name(std::string_view name) {
  // A leading dash would make the name look like an option to the commands it is passed to.
  if (name.empty() || name.front() == '-') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '$' || c == '-';
  });
}

// Accepts paths that start with "/etc/cron." and have no empty or ".." part.
// "/etc/cron.daily/../passwd" is refused, while "/etc/cron.daily/a..b" passes because only a whole
// part is compared.
bool is_periodic_script_path(std::string_view path) {
  if (path.size() < 10 || !path.starts_with("/etc/cron.")) return false;
  if (path.find("//") != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Prints an "@@HAS" line for each crontab file and an "@@USER" line for each account with uid 0 or
// 1000 to 64999 whose shell does not end in nologin or false. In an empty folder the pattern stays
// as it is and the -f test drops it. The final true keeps the exit status at zero.
std::string_view cron_users_script() {
  return R"sh(for d in /var/spool/cron/crontabs /var/spool/cron /etc/crontabs; do [ -d "$d" ] || continue; for f in "$d"/*; do [ -f "$f" ] && printf '%s\n' "@@HAS $(basename "$f")"; done; done; getent passwd | awk -F: '($3==0 || $3>=1000) && $3<65000 && $7 !~ /(nologin|false)$/ {print "@@USER " $1}'; true)sh";
}

CrontabOwners parse_cron_users(std::string_view output, std::string_view me) {
  std::vector<std::string> crontabs;
  std::vector<std::string> users;
  for (auto line : text::split_lines(output)) {
    if (line.starts_with("@@HAS ")) crontabs.emplace_back(line.substr(6));
    if (line.starts_with("@@USER ")) users.emplace_back(line.substr(7));
  }
  // Sorted for the binary search below, and made unique because two of the folders can lead to the
  // same files.
  std::ranges::sort(crontabs);
  auto repeats = std::ranges::unique(crontabs);
  crontabs.erase(repeats.begin(), repeats.end());
  CrontabOwners owners;
  // The login itself is left out of both lists. With crontabs of alice and root, users root, alice
  // and bob, and the login root, alice has a crontab and bob is among the others.
  for (const auto& name : crontabs)
    if (name != me && name != "cron.update") owners.with_crontab.push_back(name);
  for (const auto& name : users)
    if (name != me && !std::ranges::binary_search(crontabs, name)) owners.others.push_back(name);
  std::ranges::sort(owners.others);
  return owners;
}

// Answers in text, OK or NO, so an unknown user is not mistaken for a failed command.
std::string cron_user_exists_command(std::string_view user) {
  return "id -u -- " + shell_single_quote(user) + " >/dev/null 2>&1 && echo OK || echo NO";
}

// Reads at most the first 200000 bytes; a longer script comes back cut.
std::string cron_script_read_command(std::string_view path) {
  return "head -c 200000 -- " + shell_single_quote(path);
}

// Uses the first package manager it finds and starts the service only if the install succeeded.
// The unit is cron with apt-get, crond with dnf and yum, and cronie with apk, where OpenRC tools
// replace systemctl.
std::string_view cron_install_script() {
  return R"sh(if command -v apt-get >/dev/null 2>&1; then DEBIAN_FRONTEND=noninteractive apt-get install -y cron && systemctl enable --now cron; elif command -v dnf >/dev/null 2>&1; then dnf install -y cronie && systemctl enable --now crond; elif command -v yum >/dev/null 2>&1; then yum install -y cronie && systemctl enable --now crond; elif command -v apk >/dev/null 2>&1; then apk add cronie && rc-update add cronie default && PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service cronie start; else echo 'No supported package manager found.' >&2; exit 1; fi)sh";
}

// stderr is joined to stdout, so the reason for a failed start is in the ordinary output.
std::string cron_start_service_command(std::string_view unit) {
  return "systemctl enable --now -- " + shell_single_quote(unit) + " 2>&1";
}

}  // namespace quarn::cron
