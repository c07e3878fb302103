#include "core/modules/deploy/scripts.hpp"

#include "core/json/writer.hpp"
#include "core/modules/backups/crontab_line.hpp"
#include "core/text/record.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::deploy {

namespace {

using text::shell_single_quote;

constexpr std::string_view git_install =
    "if command -v apt-get >/dev/null; then apt-get update -q && DEBIAN_FRONTEND=noninteractive "
    "apt-get install -y git; elif command -v dnf >/dev/null; then dnf -y install git; elif command "
    "-v yum >/dev/null; then yum -y install git; elif command -v apk >/dev/null; then apk add "
    "--no-cache git; else echo 'No supported package manager' >&2; exit 1; fi";

// Records (core/text/record.hpp): an app's file, a key's line, a status and each history line go
// out in base64, so that no name, commit message or key comment ends a line or a field. Only the
// first line of a key file is read: the files belong to the app's user, who must not add lines of
// their own to a listing that runs as root.
constexpr std::string_view listing_script = R"sh(
export LC_ALL=C
trap 'exit 1' HUP INT TERM
command -v git >/dev/null 2>&1 && qr_rec GIT 1
for f in /etc/quarn/deploy/*.json; do [ -f "$f" ] && qr_rec APP "$(qr_b64 "$(cat -- "$f")")"; done
for f in /etc/quarn/deploy/*_key.pub; do [ -f "$f" ] && qr_rec KEY "$(qr_b64 "$(basename "$f" _key.pub)")" "$(qr_b64 "$(head -n 1 -- "$f")")"; done
for d in /var/lib/quarn/deploy/*/; do
  [ -d "$d" ] || continue
  id=$(qr_b64 "$(basename "$d")")
  [ -f "$d/last.json" ] && qr_rec STATUS "$id" "$(qr_b64 "$(cat -- "$d/last.json")")"
  [ -f "$d/history" ] && tail -n 15 -- "$d/history" | while IFS= read -r l; do qr_rec HIST "$id" "$(qr_b64 "$l")"; done
done
for f in /usr/local/lib/quarn/deploy-*.sh; do
  case "$f" in *.user.sh) continue;; esac
  [ -f "$f" ] && ! grep -qF 'quarn-deploy-script: 3' "$f" && qr_rec OLD "$(qr_b64 "$(basename "$f" .sh | sed 's/^deploy-//')")"
done
qr_rec END 1
)sh";

std::string setup_lines(const App& app) {
  const std::string state = shell_single_quote(app_state_folder(app.id));
  return "mkdir -p " + state + " && chown 0:0 " + state + " && chmod 755 " + state + "\n" +
         "find " + state +
         " -mindepth 1 -maxdepth 1 \\( -type l -o ! \\( -name ssh -type d -o -type f \\( -name "
         "last.log -o -name last.json -o -name history -o -name known_hosts \\) \\) \\) -exec rm "
         "-rf {} +\n" +
         "find " + state + " -mindepth 1 -maxdepth 1 -type f -exec chown 0:0 {} +\n" +
         "mkdir -p " + shell_single_quote(app_state_folder(app.id) + "/ssh") + "\n";
}

std::string key_lines(const App& app) {
  if (!is_ssh_repo(app.repo)) return "true\n";
  const std::string key = app_key_path(app.id);
  return "[ -f " + key + " ] || ssh-keygen -q -t ed25519 -N '' -C " +
         shell_single_quote("quarn-deploy-" + app.name) + " -f " + key + "\n" + "chown " +
         shell_single_quote(app.user) + " " + key + " " + key + ".pub\n" + "chmod 600 " + key +
         "\n";
}

std::string git_env(const App& app) {
  if (!is_ssh_repo(app.repo)) return "GIT_TERMINAL_PROMPT=0";
  return "GIT_SSH_COMMAND='ssh -i " + app_key_path(app.id) +
         " -o IdentitiesOnly=yes -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" +
         app_state_folder(app.id) + "/ssh/known_hosts' GIT_TERMINAL_PROMPT=0";
}

std::string one_line(std::string text) {
  for (auto& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Control characters, backslashes and double quotes would make the status line invalid JSON:
// a carriage return or a colour code in a build's output is common. Each of the 34 characters
// gets a blank of its own: BusyBox's tr has no "[c*]" to repeat one.
constexpr std::string_view json_safe = R"sh(tr '"' "'" | tr '\000-\037\177\\' '                                  ')sh";

// The file is written beside its place and renamed: a shell that runs the old text goes on
// reading it, rather than pieces of the new one.
std::string replace_file(std::string_view path, std::string_view delimiter, std::string_view text,
                         std::string_view finish) {
  const std::string temporary = std::string(path) + ".tmp";
  std::string out;
  out += "rm -f " + temporary + "\n";
  out += "cat > " + temporary + " <<'" + std::string(delimiter) + "'\n";
  out += std::string(text) + "\n";
  out += std::string(delimiter) + "\n";
  out += std::string(finish) + "\n";
  out += "mv -f " + temporary + " " + std::string(path) + "\n";
  return out;
}

}  // namespace

std::string build_deploy_user_script(const App& app) {
  const std::string path = shell_single_quote(app.path);
  const std::string branch = shell_single_quote(app.branch);
  std::string out;
  out += "#!/bin/sh\n";
  out += "# Managed by Quarn (deployment " + app.id + ").\n";
  out += "set -e\n";
  out += "export " + git_env(app) + "\n";
  out += "if [ ! -d " + path + "/.git ]; then\n";
  out += "  git clone --branch " + branch + " -- " + shell_single_quote(app.repo) + " " + path +
         "\n";
  out += "fi\n";
  out += "cd " + path + "\n";
  out += "git fetch --prune origin " + branch + "\n";
  out += "if [ \"${1:-}\" = \"--if-changed\" ] && [ \"$(git rev-parse HEAD)\" = \"$(git rev-parse "
         "FETCH_HEAD)\" ]; then echo QUARN_UNCHANGED; exit 0; fi\n";
  out += "git reset --hard FETCH_HEAD\n";
  out += "printf 'Deployed %s: %s\\n' \"$(git rev-parse --short HEAD)\" \"$(git log -1 "
         "--pretty=%s)\"\n";
  out += app.commands;
  return out;
}

std::string build_deploy_runner(const App& app) {
  const std::string path = shell_single_quote(app.path);
  const std::string user = shell_single_quote(app.user);
  const std::string commit_cmd = shell_single_quote("cd " + shell_single_quote(app.path) +
                                                    " && git rev-parse --short HEAD");
  const std::string message_cmd =
      shell_single_quote("cd " + shell_single_quote(app.path) + " && git log -1 --pretty=%s");
  std::string out;
  out += "#!/bin/sh\n";
  out += "# Managed by Quarn: deployment " + app.id + " (" + one_line(app.name) +
         "). Edit it in Quarn.\n";
  out += "# quarn-deploy-script: 3\n";
  out += "STATE=" + shell_single_quote(app_state_folder(app.id)) + "\n";
  out += "case \"${1:-}\" in --if-changed) MODE=--if-changed;; *) MODE=\"\";; esac\n";
  // One deploy of an app at a time. The lock is not handed to the user script: a daemon that
  // its commands start would otherwise hold it for good.
  out += "mkdir -p /var/lib/quarn/deploy\n";
  out += "exec 9>" + app_lock_path(app.id) + "\n";
  out += "if ! flock -n 9; then\n";
  out += "  [ -n \"$MODE\" ] && exit 0\n";
  out += "  echo 'Another deploy of this app is still running.' >&2; exit 1\n";
  out += "fi\n";
  out += setup_lines(app);
  out += "LOG=\"$STATE/last.log\"\n";
  out += "rm -f \"$LOG.new\" \"$STATE/history.tmp\"\n";
  out += "START=$(date +%s)\n";
  // A state folder without room takes no log and no status: the run would show the previous
  // deploy's log and status as its own. A few bytes written and read back tell.
  out += "if ! { printf '%s\\n' \"$START\" > \"$LOG.new\" && [ -s \"$LOG.new\" ]; } 2>/dev/null; then\n";
  out += "  rm -f \"$LOG.new\" \"$STATE/last.json\"\n";
  out += "  printf 'The state folder %s is full: the deploy did not run.\\n' \"$STATE\" >&2; exit 1\n";
  out += "fi\n";
  out += "mkdir -p \"$(dirname " + path + ")\"\n";
  out += "[ -d " + path + " ] || { mkdir -p " + path + " && chown " + user + " " + path + "; }\n";
  out += "cd /\n";
  out += "su -s /bin/sh " + user + " -c \"" + app_user_script_path(app.id) +
         " $MODE\" >\"$LOG.new\" 2>&1 9>&-\n";
  out += "rc=$?\n";
  // Unchanged only when the user script said so as its last word and succeeded: a failing build
  // that prints the word is still a failed deploy.
  out += "if [ $rc -eq 0 ] && [ \"$(tail -n 1 \"$LOG.new\")\" = QUARN_UNCHANGED ]; then rm -f "
         "\"$LOG.new\"; exit 0; fi\n";
  out += "mv \"$LOG.new\" \"$LOG\"; cat \"$LOG\"\n";
  out += "COMMIT=$(su -s /bin/sh " + user + " -c " + commit_cmd + " 2>/dev/null 9>&-)\n";
  out += "MSG=$(su -s /bin/sh " + user + " -c " + message_cmd + " 2>/dev/null 9>&-)\n";
  out += "COMMIT=$(printf '%s' \"$COMMIT\" | " + std::string(json_safe) + ")\n";
  out += "MSG=$(printf '%s' \"$MSG\" | " + std::string(json_safe) + ")\n";
  out += "if [ $rc -eq 0 ]; then status=ok; ERR=\"\"; else status=failed; ERR=$(tail -n 3 "
         "\"$LOG\" | " +
         std::string(json_safe) + "); fi\n";
  out += "LINE=$(printf "
         "'{\"status\":\"%s\",\"started\":%s,\"finished\":%s,\"commit\":\"%s\",\"message\":\"%s\","
         "\"error\":\"%s\"}' \"$status\" \"$START\" \"$(date +%s)\" \"$COMMIT\" \"$MSG\" "
         "\"$ERR\")\n";
  out += "if ! { printf '%s\\n' \"$LINE\" > \"$STATE/last.json.tmp\" && [ -s \"$STATE/last.json.tmp\" ] && mv -f "
         "\"$STATE/last.json.tmp\" \"$STATE/last.json\"; }; then rm -f \"$STATE/last.json.tmp\" \"$STATE/last.json\"; rc=1; fi\n";
  out += "printf '%s\\n' \"$LINE\" >> \"$STATE/history\"\n";
  out += "tail -n 50 \"$STATE/history\" > \"$STATE/history.tmp\" && mv \"$STATE/history.tmp\" "
         "\"$STATE/history\"\n";
  out += "exit $rc";
  return out;
}

std::string build_deploy_save_script(const App& app) {
  const std::string user = shell_single_quote(app.user);
  const std::string state = app_state_folder(app.id);
  const std::string record = app_record_path(app.id);
  const std::string runner = app_runner_path(app.id);
  const std::string user_script = app_user_script_path(app.id);
  const std::string marker = app_cron_marker(app.id);
  std::string out;
  out += "set -e\n";
  out += "id " + user + " >/dev/null 2>&1 || { echo " +
         shell_single_quote("There is no user " + app.user + " on this server") +
         " >&2; exit 1; }\n";
  out += "mkdir -p /etc/quarn/deploy /usr/local/lib/quarn " + shell_single_quote(state) + "\n";
  // The repository URL can hold a token: the record is never readable by others, not even for
  // a moment. The umask stays inside the subshell, as the app's user must reach its scripts.
  out += "rm -f " + record + ".tmp\n";
  out += "( umask 077; cat > " + record + ".tmp ) <<'QUARN_APP_EOF'\n";
  out += json::write(app_to_json(app), json::Layout::Compact) + "\n";
  out += "QUARN_APP_EOF\n";
  out += "chmod 600 " + record + ".tmp\n";
  out += "mv -f " + record + ".tmp " + record + "\n";
  out += key_lines(app);
  out += setup_lines(app);
  out += "if [ -f " + shell_single_quote(state) + "/known_hosts ]; then mv -f " +
         shell_single_quote(state) + "/known_hosts " + shell_single_quote(state + "/ssh") +
         "/known_hosts; fi\n";
  out += "chown -R " + user + " " + shell_single_quote(state + "/ssh") + "\n";
  out += replace_file(runner, "QUARN_SCRIPT_EOF", build_deploy_runner(app),
                      "chmod 700 " + runner + ".tmp");
  out += replace_file(user_script, "QUARN_USER_EOF", build_deploy_user_script(app),
                      "chgrp \"$(id -gn " + user + ")\" " + user_script + ".tmp\nchmod 750 " +
                          user_script + ".tmp");
  out += "# With no crontab yet grep finds nothing and fails; \"|| true\" keeps set -e from ending "
         "the subshell.\n";
  if (app.auto_deploy) {
    const std::string line =
        "*/5 * * * * " + runner + " --if-changed >/dev/null 2>&1 " + marker;
    out += backups::crontab_replace_line_command(marker, line) + "\n";
  } else {
    out += backups::crontab_drop_line_command(marker) + "\n";
  }
  out += "echo SAVED\n";
  return out;
}

std::string build_deploy_delete_script(std::string_view id) {
  const std::string marker = app_cron_marker(id);
  const std::string record = app_record_path(id);
  const std::string key = app_key_path(id);
  const std::string runner = app_runner_path(id);
  const std::string user_script = app_user_script_path(id);
  std::string out;
  out += backups::crontab_drop_line_command(marker) + "\n";
  out += "rm -f " + record + " " + key + " " + key + ".pub " + runner + " " + user_script + "\n";
  // "DELETED" only once the schedule and the files are really gone.
  out += "if " + backups::crontab_has_line_command(marker) +
         "; then echo 'The app is still in the crontab.' >&2; exit 1; fi\n";
  out += "if [ -e " + record + " ] || [ -e " + key + " ] || [ -e " + key + ".pub ] || [ -e " +
         runner + " ] || [ -e " + user_script +
         " ]; then echo 'The app files could not be removed.' >&2; exit 1; fi\n";
  out += "echo DELETED\n";
  return out;
}

std::string build_deploy_run_command(std::string_view id) { return app_runner_path(id); }

std::string_view deploy_git_install_command() { return git_install; }
std::string_view deploy_listing_script() {
  static const std::string script = std::string(text::kRecordShell) + std::string(listing_script);
  return script;
}

}  // namespace quarn::deploy
