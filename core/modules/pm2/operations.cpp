/*
 * Checks the values of a PM2 change and builds the shell command that makes it. The check
 * functions answer a sentence on refusal and are meant to run before the builders, which do not
 * repeat them; enable_boot_command is the exception and checks its context itself. Values from the
 * user pass through q before they enter a command, and pm2_command wraps the result for the right
 * owner. Nothing here runs a command or keeps state.
 */
#include "core/modules/pm2/operations.hpp"

#include "core/modules/runtimes/frame.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::pm2 {

namespace {

// The ranges are the C0 controls, DEL (127) and the C1 controls up to 159.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Works on code points because a byte test would refuse ordinary letters: "À" is the bytes C3 80
// in UTF-8, and 80 alone falls in the C1 range.
bool has_control(std::string_view text) {
  for (char32_t c : text::code_points(text))
    if (is_control(c)) return true;
  return false;
}

bool has_space_or_control(std::string_view text) {
  for (char32_t c : text::code_points(text))
    if (is_control(c) || text::is_unicode_space(c)) return true;
  return false;
}

std::string q(std::string_view value) { return text::shell_single_quote(value); }

}  // namespace

std::optional<std::string> check_start(const StartRequest& r) {
  if (r.script.empty() || r.script.front() != '/')
    return "Enter the absolute path of the script or ecosystem file.";
  // An empty name passes, and start_command then leaves out --name.
  if (has_space_or_control(r.name)) return "The name cannot contain spaces.";
  if (!r.cwd.empty() && r.cwd.front() != '/') return "The working folder must be an absolute path.";
  // 0 passes here because start_command turns it into "max"; check_scale has no such meaning for 0
  // and refuses it.
  if (r.instances >= 65) return "At most 64 instances.";
  return std::nullopt;
}

std::optional<std::string> check_scale(std::string_view name, std::uint32_t instances) {
  if (name.empty() || has_control(name)) return "Invalid app name.";
  if (instances < 1 || instances > 64) return "Choose 1 to 64 instances.";
  return std::nullopt;
}

std::optional<std::string> check_action(std::string_view verb, std::string_view name) {
  static constexpr std::string_view verbs[] = {"start", "stop",   "restart",
                                               "reload", "delete", "flush"};
  bool known = false;
  for (auto v : verbs) known = known || v == verb;
  if (!known) return "Unknown action.";
  if (name.empty() || has_control(name)) return "Invalid app name.";
  return std::nullopt;
}

std::optional<std::string> check_log_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || has_control(path)) return "This app has no log file.";
  return std::nullopt;
}

std::string start_title(const StartRequest& r) {
  if (!r.name.empty()) return "pm2 start " + r.name;
  // For "/srv/app/index.js" the title is "pm2 start index.js". The whole text is kept when there
  // is no slash.
  const size_t slash = r.script.rfind('/');
  return "pm2 start " + r.script.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string start_command(const Pm2Context& context, const StartRequest& r) {
  std::string args = "start " + q(r.script);
  if (!r.name.empty()) args += " --name " + q(r.name);
  // One instance adds no flag, 0 gives "-i max" and 4 gives "-i 4".
  if (r.instances != 1) args += " -i " + (r.instances == 0 ? std::string("max")
                                                            : std::to_string(r.instances));
  if (!r.cwd.empty()) args += " --cwd " + q(r.cwd);
  // Each part in a group of its own: the login user's form is "export PATH=...; pm2 ...", and a
  // bare "&&" would bind to its last command only, so a failed start would still be saved and
  // the task would end with the save's success.
  return "(" + pm2_command(context, args) + ") && (" + pm2_command(context, "save") + ")";
}

std::string scale_command(const Pm2Context& context, std::string_view name,
                          std::uint32_t instances) {
  return pm2_command(context, "scale " + q(name) + " " + std::to_string(instances));
}

// The size test keeps the name "/" out of the pattern case, since one slash cannot both open and
// close a pattern.
bool pm2_reads_as_name(std::string_view name) {
  return !name.empty() && name.front() != '-' && name != "all" &&
         !(name.size() > 1 && name.front() == '/' && name.back() == '/');
}

// For the name "all" with ids 3 and 5, "restart" becomes "restart 3 5", so other apps stay
// untouched. The ids must not be empty in that case.
std::string action_command(const Pm2Context& context, std::string_view verb, std::string_view name,
                           const std::vector<std::int64_t>& ids) {
  std::string args(verb);
  if (pm2_reads_as_name(name)) return pm2_command(context, args + " " + q(name));
  for (const auto id : ids) args += " " + std::to_string(id);
  return pm2_command(context, args);
}

// -F follows the path rather than the open file, so following goes on after the log is rotated.
// The leading "/" that check_log_path demands keeps the path from being read as an option.
std::string log_follow_command(std::string_view path) { return "tail -n 300 -F " + q(path); }

// The values are placed without quoting, so they must have passed the patterns in
// enable_boot_command. The program's folder comes first on PATH so that a node installed beside
// pm2 is found: "/opt/n/bin/pm2" puts "/opt/n/bin" in front.
std::string boot_unit_text(const Pm2Context& c) {
  const std::string program_dir = parent_dir(c.path);
  return text::fill(
      "[Unit]\n"
      "Description=PM2 process manager of {}\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=forking\n"
      "User={}\n"
      "LimitNOFILE=infinity\n"
      "Environment=PATH={}:{}\n"
      "Environment=PM2_HOME={}/.pm2\n"
      "PIDFile={}/.pm2/pm2.pid\n"
      "Restart=on-failure\n"
      "ExecStart={} resurrect\n"
      "ExecReload={} reload all\n"
      "ExecStop={} kill\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      c.user, c.user, program_dir, runtimes::SYSTEM_PATH, c.home, c.home, c.path, c.path, c.path);
}

std::expected<std::string, std::string> enable_boot_command(const Pm2Context& c) {
  if (!runtimes::matches_unix_user(c.user) || !runtimes::matches_safe_path(c.home) ||
      !runtimes::matches_safe_path(c.path))
    return std::unexpected("This PM2 cannot be started on boot from here.");
  // The temporary file lies in the same folder, so mv is a rename and systemd never sees a
  // half-written unit. mktemp creates it with mode 0600, hence the chmod. The reload must precede
  // enable, and set -e stops at a failed step. The save comes last because "resurrect" at boot
  // restores the list that it writes.
  const std::string unit = "/etc/systemd/system/pm2-" + c.user + ".service";
  return text::fill(
      "set -e; t=$(mktemp {}.XXXXXX); printf '%s' {} > \"$t\"; chmod 0644 \"$t\"; "
      "mv -f -- \"$t\" {}; "
      "systemctl daemon-reload; systemctl enable {}; {}",
      q(unit), q(boot_unit_text(c)), q(unit), q("pm2-" + c.user + ".service"),
      pm2_command_as_owner(c, "save"));
}

// The checks cover npm's resolved file, that file's folder and the folder where npm was found. In
// the ten-character mode text the ninth is the write bit for others, so "drwxrwxrwx" matches the
// pattern and "drwxr-xr-x" does not. npm's status is kept in s before tail overwrites it. The
// signal trap calls exit so that the EXIT trap still removes the log.
const std::string_view kPm2InstallScript = R"SH(set -u
export LC_ALL=C
n=$(command -v npm) || { echo "npm is not installed on this server."; exit 1; }
r=$(readlink -f -- "$n")
for p in "$r" "$(dirname -- "$r")" "$(dirname -- "$n")"; do
  if [ "$(stat -L -c %u -- "$p")" != 0 ]; then printf '%s\n' "$p is not owned by root, so Quarn does not run this npm as root."; exit 1; fi
  case $(stat -L -c %A -- "$p") in ????????w?) printf '%s\n' "$p is writable by every user, so Quarn does not run this npm as root."; exit 1;; esac
done
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
trap 'exit 1' HUP INT TERM
"$n" install -g pm2 >"$log" 2>&1
s=$?
tail -n 20 "$log"
exit $s
)SH";

}  // namespace quarn::pm2
