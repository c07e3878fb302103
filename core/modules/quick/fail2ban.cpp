/*
 * Lists and lifts fail2ban bans and builds the script that installs fail2ban with an sshd jail.
 * The listing script prints "BAN|jail|address" lines, which ban_lines reads back. The install
 * script is joined from shell fragments and from text of the firewall module; some fragments open
 * a block that a later one closes, so their order is fixed. Addresses pass a character check
 * before they enter a command.
 */
#include "core/modules/quick/fail2ban.hpp"

#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/fail2ban_ops.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

// Globbing is off: the jail names and addresses are split at blanks, never expanded.
const std::string_view kFail2banBansScript = R"sh(
LC_ALL=C; export LC_ALL; set -f
J=$(fail2ban-client status 2>&1) || { printf '%s\n' "$J"; exit 1; }
for j in $(printf '%s\n' "$J" | sed -n 's/.*Jail list:[[:space:]]*//p' | tr -d ' \t' | tr ',' ' '); do
  printf '%s\n' "JAIL|$j"
  for ip in $(fail2ban-client status "$j" 2>/dev/null | sed -n 's/.*Banned IP list:[[:space:]]*//p'); do printf '%s\n' "BAN|$j|$ip"; done
done
)sh";

namespace {

// Uses the first package manager found. With dnf, epel-release is added only if the first attempt
// fails; with yum it is tried beforehand and its failure is ignored.
constexpr std::string_view kInstallPackage = R"sh(
export DEBIAN_FRONTEND=noninteractive
if command -v apt-get >/dev/null 2>&1; then apt-get update -q && apt-get install -y fail2ban || exit 1
elif command -v dnf >/dev/null 2>&1; then dnf -y install fail2ban || { dnf -y install epel-release && dnf -y install fail2ban; } || exit 1
elif command -v yum >/dev/null 2>&1; then yum -y install epel-release; yum -y install fail2ban || exit 1
elif command -v apk >/dev/null 2>&1; then apk add fail2ban || exit 1
else echo "No supported package manager found."; exit 1; fi
)sh";

// The jail text of the Firewall page's install, then the lines that only the server can tell.
constexpr std::string_view kJailLines = R"sh(
  if [ ! -f /var/log/auth.log ] && [ ! -f /var/log/secure ]; then echo "backend = systemd"; fi
  if [ -n "$CLIENT" ]; then printf '%s\n' "ignoreip = 127.0.0.1/8 ::1 $CLIENT"; fi
)sh";

// The file that is there holds the Firewall page's settings and maybe the user's own addresses:
// only the client address is added, to each "ignoreip" of the [sshd] and [DEFAULT] sections that
// lacks it (before an inline comment), or as a new line at the end of [sshd] when neither has one.
// A value may go on over indented lines; addresses are split at blanks and commas, as fail2ban
// does.
constexpr std::string_view kAddClient = R"sh(
  old=$(cat "$f") || exit 1
  new=$(awk -v c="$CLIENT" '
function cut(l,   p) { p = match(l, /[ \t][#;]/); return p ? p : length(l) + 1 }
function has(v,   n, w, i) { n = split(v, w, /[ \t,]+/); for (i = 1; i <= n; i++) if (w[i] == c) return 1; return 0 }
{ line[NR] = $0 }
END {
  sec = ""; key = 0; keys = 0; last = 0
  for (i = 1; i <= NR; i++) {
    l = line[i]
    if (l ~ /^\[/) { sec = l; sub(/^\[[ \t]*/, "", sec); sub(/[ \t]*\].*$/, "", sec); key = 0; if (sec == "sshd") last = i; continue }
    if (l ~ /^[ \t]*([#;]|$)/) { key = 0; continue }
    if (sec == "sshd") last = i
    if ((sec == "sshd" || sec == "DEFAULT") && tolower(l) ~ /^[ \t]*ignoreip[ \t]*[=:]/) {
      key = i; keys++; v = substr(l, 1, cut(l) - 1); match(v, /[=:]/); found[i] = has(substr(v, RSTART + 1))
    } else if (key && l ~ /^[ \t]/) {
      if (has(substr(l, 1, cut(l) - 1))) found[key] = 1
    } else key = 0
  }
  if (c == "") keys = -1
  for (i = 1; i <= NR; i++) {
    l = line[i]
    if ((i in found) && !found[i] && c != "") { p = cut(l); l = substr(l, 1, p - 1) " " c substr(l, p) }
    print l
    if (i == last && keys == 0) print "ignoreip = 127.0.0.1/8 ::1 " c
  }
  if (last == 0 && keys == 0) { print "[sshd]"; print "ignoreip = 127.0.0.1/8 ::1 " c }
}' "$f") || exit 1
  if [ "$new" = "$old" ]; then printf '%s\n' "$f stays as it is."
  else printf '%s\n' "$new" | (
)sh";

// Enables and restarts the service through systemd or, without it, OpenRC. It then pings up to 200
// times until the server answers, because the status query needs it running. That query comes
// last, so the script's exit status tells whether the sshd jail is there.
constexpr std::string_view kStartAndCheck = R"sh(
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  { systemctl enable fail2ban && systemctl restart fail2ban; } || exit 1
else
  rc-update add fail2ban default 2>/dev/null; PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service fail2ban restart || exit 1
fi
i=0; while [ $i -lt 200 ]; do fail2ban-client ping >/dev/null 2>&1 && break; i=$((i+1)); done
fail2ban-client status sshd
)sh";

}  // namespace

// "JAIL" lines are passed over, so a jail without bans leaves no entry.
std::vector<BanEntry> ban_lines(std::string_view output) {
  std::vector<BanEntry> out;
  for (auto& fields : quick_marker_lines(output))
    if (fields.size() >= 3 && fields[0] == "BAN")
      out.push_back({std::move(fields[1]), std::move(fields[2])});
  return out;
}

// Checks the characters and the length, not the form: "abc" passes. Blanks, quotes and "/" are
// refused, so an address with a prefix length does not pass.
bool is_valid_ban_address(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                    c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A bad jail name and a bad address give the same message. Error output is merged into standard
// output, so the caller can show what fail2ban answered.
std::expected<std::string, std::string> unban_command(std::string_view jail, std::string_view ip) {
  if (!firewall::valid_jail_name(jail) || !is_valid_ban_address(ip))
    return std::unexpected(std::string(kInvalidBan));
  return firewall::fail2ban_ban_command(jail, ip, false) + " 2>&1";
}

std::string fail2ban_install_script(std::string_view client_address, std::string_view jail_text) {
  // An address that fails the check becomes an empty CLIENT. The script then writes no ignoreip
  // line of its own and leaves an existing jail file as it is.
  const std::string client =
      is_valid_ban_address(client_address) ? ssh::shell_single_quote(client_address) : "''";
  std::string script = "CLIENT=" + client + "\n";
  script += kInstallPackage;
  script += "f='";
  script += firewall::managed_jail_path;
  script += "'\n";
  script += "if [ -f \"$f\" ]; then";
  // This fragment ends inside an open "else" and an open "(". The firewall module's script goes
  // into that subshell with the new file text on its standard input, and the ")" and "fi" appended
  // after it close both.
  script += kAddClient;
  script += firewall::jail_file_script(false);
  script += ") || exit 1\n  fi\nelse\n  { printf '%s' ";
  // Printed through '%s', so percent signs and backslashes in the jail text stay as they are. The
  // text should end with a line feed, because the lines of kJailLines follow it directly.
  script += ssh::shell_single_quote(jail_text);
  script += kJailLines;
  script += "  } | (\n";
  script += firewall::jail_file_script(false);
  script += ") || exit 1\nfi";
  script += kStartAndCheck;
  return script;
}

json::Document to_json(const std::vector<BanEntry>& bans) {
  json::Document out = json::Document::array();
  for (const auto& ban : bans) {
    json::Document entry = json::Document::object();
    entry["jail"] = ban.jail;
    entry["ip"] = ban.ip;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quarn::quick
