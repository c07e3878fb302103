/*
 * Collects a server's maintenance state in one pass of a shell script and carries it to JSON. The
 * script prints lines of the form KIND|field|field, parse_quick_state folds these into a
 * QuickState, and to_json writes that out with null for what is not known. The script's echo lines
 * and the parser's branches form one contract: a kind, a field's place or its unit must change on
 * both sides together. The script ends with "END|1", which is how output that was cut off is told
 * from output that merely lacks some lines.
 */
#include "core/modules/quick/state.hpp"

#include <cmath>

#include "core/modules/quick/frame.hpp"
#include "core/text/fill.hpp"

namespace quarn::quick {

// Every probe that fails or is missing only leaves its line out; the parser keeps the default.
const std::string_view kQuickStateScript = R"sh(export LC_ALL=C
if [ "$(id -u)" = "0" ]; then R=1; else R=0; fi
printf '%s\n' "ROOT|$R"
printf '%s\n' "HOST|$(hostname 2>/dev/null || cat /etc/hostname 2>/dev/null)"
. /etc/os-release 2>/dev/null
printf '%s\n' "OS|${PRETTY_NAME:-$NAME}"
PM=none
for p in apt-get dnf yum apk zypper pacman; do if command -v "$p" >/dev/null 2>&1; then PM=$p; break; fi; done
printf '%s\n' "PM|$PM"
if command -v ip >/dev/null 2>&1; then IPS=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ sub(/\/.*/, "", $4); printf "%s ", $4 }'); else IPS=$(hostname -I 2>/dev/null); fi
printf '%s\n' "IPS|$IPS"
if command -v timedatectl >/dev/null 2>&1; then
  printf '%s\n' "TZ|$(timedatectl show -p Timezone --value 2>/dev/null)"
  printf '%s\n' "NTP|$(timedatectl show -p NTP --value 2>/dev/null)|$(timedatectl show -p NTPSynchronized --value 2>/dev/null)|$(timedatectl show -p CanNTP --value 2>/dev/null)"
else
  printf '%s\n' "TZ|$(cat /etc/timezone 2>/dev/null || date +%Z)"
fi
printf '%s\n' "NOW|$(date '+%Y-%m-%d %H:%M:%S %Z')"
printf '%s\n' "BOOT|$(( $(awk '$1 == "btime" { print $2 }' /proc/stat 2>/dev/null) + 0 ))"
printf '%s\n' "UPTIME|$(cut -d' ' -f1 /proc/uptime 2>/dev/null)"
printf '%s\n' "SWAPPINESS|$(cat /proc/sys/vm/swappiness 2>/dev/null)"
awk 'NR > 1 { printf "SWAP|%s|%s|%.0f|%.0f\n", $1, $2, $3 * 1024, $4 * 1024 }' /proc/swaps 2>/dev/null
UNITS=$(systemctl list-unit-files --type=service --no-legend 2>/dev/null | awk '{ print $1 }')
for s in docker fail2ban; do
  if printf '%s\n' "$UNITS" | grep -qx "$s.service"; then printf '%s\n' "SVC|$s|$(systemctl is-active "$s" 2>/dev/null | head -n 1)"; fi
done
if command -v docker >/dev/null 2>&1; then echo "HAVE|docker"; fi
RB=0; RBWHY=
if [ -e /var/run/reboot-required ]; then
  RB=1; RBWHY=$(sort -u /var/run/reboot-required.pkgs 2>/dev/null | tr '\n' ' ')
elif command -v needs-restarting >/dev/null 2>&1; then
  needs-restarting -r >/dev/null 2>&1; [ $? -eq 1 ] && RB=1
fi
printf '%s\n' "REBOOT|$RB|$RBWHY"
if [ -e /run/systemd/shutdown/scheduled ]; then
  printf '%s\n' "SCHED|$(sed -n 's/^USEC=//p' /run/systemd/shutdown/scheduled)|$(sed -n 's/^MODE=//p' /run/systemd/shutdown/scheduled)"
elif SP=$(cat /run/shutdown.pid /var/run/shutdown.pid 2>/dev/null | head -n 1) && [ -n "$SP" ] && [ -r "/proc/$SP/cmdline" ]; then
  # sysvinit's shutdown waits for its time in the foreground: the time is in its arguments,
  # counted from when it started. One argument a line; as sysvinit reads them, the time is the
  # first one that is no option (-t takes the next), and the words after it are the message.
  tr '\000' '\n' < "/proc/$SP/cmdline" | awk -v b="$(awk '$1 == "btime" { print $2 }' /proc/stat)" \
    -v t="$(getconf CLK_TCK 2>/dev/null || echo 100)" -v z="$(date +%z)" \
    -v s="$(sed 's/^.*) //' "/proc/$SP/stat" | cut -d' ' -f20)" '
    NR == 1 {
      if ($0 !~ /(^|\/)shutdown$/) exit
      ours = 1; start = b + int(s / t); m = "poweroff"; at = ""
      o = (substr(z, 2, 2) * 3600 + substr(z, 4, 2) * 60) * (substr(z, 1, 1) == "-" ? -1 : 1)
      next
    }
    skip { skip = 0; next }
    !ended && /^-/ {
      if ($0 == "--") { ended = 1; next }
      if ($0 ~ /^-[A-Za-z]*r/) m = "reboot"
      if ($0 ~ /^-[A-Za-z]*t$/) skip = 1
      next
    }
    timed { next }
    {
      timed = 1
      if ($0 == "now") at = start
      else if ($0 ~ /^\+[0-9]+$/) at = start + substr($0, 2) * 60
      else if ($0 ~ /^[0-9]?[0-9]:[0-9][0-9]$/) {
        split($0, hm, ":"); d = hm[1] * 60 + hm[2] - int((start + o) / 60) % 1440
        if (d < 0) d += 1440
        at = (int(start / 60) + d) * 60
      }
    }
    END { if (ours && at != "" && b > 0) printf "SCHED|%d000000|%s\n", at, m }'
fi
if [ "$PM" = apt-get ]; then
  UU=0; dpkg -s unattended-upgrades 2>/dev/null | grep -qx 'Status: install ok installed' && UU=1
  P=$(apt-config dump 2>/dev/null | sed -n 's/^APT::Periodic::Unattended-Upgrade "\(.*\)";$/\1/p' | tail -n 1)
  L=$(apt-config dump 2>/dev/null | sed -n 's/^APT::Periodic::Update-Package-Lists "\(.*\)";$/\1/p' | tail -n 1)
  printf '%s\n' "AUTOUP|apt|$UU|${P:-0}|${L:-0}"
elif [ "$PM" = dnf ] || [ "$PM" = yum ]; then
  I=0; rpm -q dnf-automatic >/dev/null 2>&1 && I=1
  T=0; for t in dnf-automatic.timer dnf-automatic-install.timer dnf5-automatic.timer; do systemctl is-active --quiet "$t" 2>/dev/null && T=1; done
  printf '%s\n' "AUTOUP|dnf|$I|$T|$T"
fi
if command -v fail2ban-client >/dev/null 2>&1; then
  A=$(systemctl is-active fail2ban 2>/dev/null | head -n 1)
  if [ -z "$A" ]; then if fail2ban-client ping >/dev/null 2>&1; then A=active; else A=inactive; fi; fi
  if [ "$R" = 1 ] && [ "$A" = active ]; then
    J=$(fail2ban-client status 2>/dev/null | sed -n 's/.*Jail list:[[:space:]]*//p' | tr -d ' \t' | tr ',' ' ')
    N=0
    for j in $J; do
      B=$(fail2ban-client status "$j" 2>/dev/null | sed -n 's/.*Currently banned:[[:space:]]*\([0-9]*\).*/\1/p' | head -n 1)
      N=$((N + ${B:-0}))
    done
    printf '%s\n' "F2B|installed|$A|$N|$J"
  else
    printf '%s\n' "F2B|installed|$A||"
  fi
else
  echo "F2B|missing|||"
fi
if [ "$R" = 1 ] && command -v sshd >/dev/null 2>&1; then
  [ -d /run/sshd ] || mkdir -m 0755 /run/sshd 2>/dev/null
  sshd -T 2>/dev/null | awk '$1 == "port" { ports = ports $2 " " } $1 == "permitrootlogin" { r = $2 } $1 == "passwordauthentication" { p = $2 } $1 == "pubkeyauthentication" { k = $2 } $1 == "kbdinteractiveauthentication" { i = $2 } END { if (NR > 0) print "SSHD|" ports "|" r "|" p "|" k "|" i }'
fi
SOCK=0
if systemctl is-active --quiet ssh.socket 2>/dev/null || systemctl is-active --quiet sshd.socket 2>/dev/null; then SOCK=1; fi
printf '%s\n' "SSHSOCK|$SOCK"
echo "END|1"
)sh";

namespace {

// The script leaves a field empty when timedatectl gives no answer, and that must stay apart from
// a plain "no". So "NTP|yes||no" reads as enabled, synchronisation unknown and not able to use
// NTP.
std::optional<bool> yes_no(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value == "yes";
}

// Unknown becomes null rather than false, so the reader of the JSON can still tell the two apart.
json::Document optional_bool(const std::optional<bool>& value) {
  return value ? json::Document(*value) : json::Document(nullptr);
}

// JSON has no form for infinity or NaN, so a value that is not finite is written as null.
json::Document number(double value) {
  return std::isfinite(value) ? json::Document(value) : json::Document(nullptr);
}

// Starts from an explicit array, so an empty list is still written as a list.
json::Document texts(const std::vector<std::string>& list) {
  json::Document out = json::Document::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

}  // namespace

// Walks the lines in the order they came. A repeated kind overwrites the earlier value, except for
// SWAP, which adds one entry a line, and SVC, which is keyed by service. A line of an unknown
// kind, or one too short for its branch, falls through and leaves the defaults standing.
QuickState parse_quick_state(std::string_view output) {
  QuickState s;
  // Tested on the raw text, apart from the line reading below: the other values are filled in even
  // when the end mark did not arrive, and the caller decides by this flag.
  s.complete = output.find("END|1") != std::string_view::npos;
  for (const auto& line : quick_marker_lines(output)) {
    const auto& kind = line[0];
    const size_t n = line.size();
    // No bounds check here: f(1) relies on each marker line having at least two fields, and a
    // branch that reads further must test n first, as the NTP one does with n >= 4.
    auto f = [&](size_t i) -> const std::string& { return line[i]; };
    if (kind == "ROOT") {
      s.is_root = f(1) == "1";
    } else if (kind == "HOST") {
      s.hostname = f(1);
    } else if (kind == "OS") {
      s.os = f(1);
    } else if (kind == "PM") {
      // The script probes for the command apt-get, while the AUTOUP line already says "apt"; this
      // brings both to one name. "none" passes through when no manager was found.
      s.package_manager = f(1) == "apt-get" ? "apt" : f(1);
    } else if (kind == "IPS") {
      s.private_ips = split_blanks(f(1));
    } else if (kind == "TZ") {
      s.timezone = std::string(trim(f(1)));
    } else if (kind == "NTP" && n >= 4) {
      s.ntp_enabled = yes_no(f(1));
      s.ntp_synced = yes_no(f(2));
      s.can_ntp = yes_no(f(3));
    } else if (kind == "NOW") {
      s.server_time = f(1);
    } else if (kind == "BOOT") {
      // The script adds 0 to the btime of /proc/stat, so a missing value arrives as 0, which is
      // also the fallback here: 0 means the boot time is not known.
      s.boot_time = read_i64(f(1)).value_or(0);
    } else if (kind == "UPTIME") {
      s.uptime = read_double(f(1)).value_or(0);
    } else if (kind == "SWAPPINESS") {
      s.swappiness = std::string(trim(f(1)));
    } else if (kind == "SWAP" && n >= 5) {
      // Sizes are in bytes: /proc/swaps counts in units of 1024 bytes and the script multiplies,
      // so 2097148 there arrives as 2147479552.
      s.swaps.push_back({f(1), f(2), read_double(f(3)).value_or(0), read_double(f(4)).value_or(0)});
    } else if (kind == "SVC" && n >= 3) {
      // A line comes only for a service whose unit file exists, so a service without a key is not
      // installed as a unit; a stopped one has a key with systemctl's own word for its state.
      s.services[f(1)] = f(2);
    } else if (kind == "HAVE") {
      if (f(1) == "docker") s.has_docker = true;
    } else if (kind == "REBOOT") {
      s.reboot_required = f(1) == "1";
      // The script joins the package names with blanks and leaves one at the end, hence the trim.
      // The needs-restarting way gives no names, so the text can be empty although a reboot is
      // needed.
      s.reboot_packages = n >= 3 ? std::string(trim(f(2))) : std::string();
    } else if (kind == "SCHED" && n >= 3) {
      const auto usec = read_double(f(1));
      // The time comes in microseconds, as systemd writes it; for sysvinit's shutdown the script
      // appends six zeros to its seconds to match. 1700000000000000 becomes 1700000000 seconds. A
      // time that cannot be read leaves scheduled_at unset while the mode is still kept.
      s.scheduled_at = usec ? std::optional<double>(*usec / 1000000) : std::nullopt;
      s.scheduled_mode = f(2);
    } else if (kind == "AUTOUP" && n >= 4) {
      AutoUpdatesState a;
      a.manager = f(1);
      a.installed = f(2) == "1";
      // The setting counts only with the package there: "AUTOUP|apt|0|1|1" is not enabled, since
      // the apt setting can be present without unattended-upgrades. For dnf the same field says
      // whether one of its timers is active.
      a.enabled = a.installed && !f(3).empty() && f(3) != "0";
      s.auto_updates = a;
    } else if (kind == "F2B" && n >= 5) {
      Fail2banState b;
      b.installed = f(1) == "installed";
      b.active = f(2) == "active";
      // The script leaves this field empty when it does not run as root or fail2ban is not active.
      // The count then stays unset, which is different from 0 banned addresses. The limit has to
      // match the type of the cast.
      if (auto banned = read_unsigned(f(3), UINT32_MAX))
        b.banned = static_cast<std::uint32_t>(*banned);
      // The script has already turned fail2ban's commas into blanks, so "sshd,recidive" arrives as
      // "sshd recidive".
      b.jails = split_blanks(f(4));
      s.fail2ban = std::move(b);
    } else if (kind == "SSHD" && n >= 6) {
      SshdState d;
      // sshd can listen on several ports, which the script joins with blanks; a piece that is no
      // port number is passed over and the others are kept.
      for (const auto& piece : split_blanks(f(1)))
        if (auto port = read_unsigned(piece, 65535)) d.ports.push_back(static_cast<std::uint16_t>(*port));
      // Both words name the same sshd setting, so only the newer one goes on to the callers.
      d.root_login = f(2) == "without-password" ? "prohibit-password" : f(2);
      d.password_auth = f(3) == "yes";
      d.pubkey_auth = f(4) == "yes";
      d.kbd_interactive = f(5) == "yes";
      // Keyboard-interactive login commonly asks for the account's password through PAM, so
      // turning off PasswordAuthentication alone does not end password logins; both must be off
      // for this to be false.
      d.password_login_allowed = d.password_auth || d.kbd_interactive;
      s.sshd = std::move(d);
    } else if (kind == "SSHSOCK") {
      // With an active socket unit systemd itself holds the listening port, so the ports that sshd
      // -T reports need not be the ones that answer.
      s.ssh_socket_activated = f(1) == "1";
    }
  }
  return s;
}

// The key names are what readers of the JSON depend on. Where a whole part may be absent
// (autoUpdates, sshd) the key is still written, as null; fail2ban is an object in either case,
// with "installed" false when it is missing.
json::Document to_json(const QuickState& s) {
  json::Document j = json::Document::object();
  j["isRoot"] = s.is_root;
  j["hostname"] = s.hostname;
  j["os"] = s.os;
  j["packageManager"] = s.package_manager;
  j["privateIps"] = texts(s.private_ips);
  j["timezone"] = s.timezone;
  j["ntpEnabled"] = optional_bool(s.ntp_enabled);
  j["ntpSynced"] = optional_bool(s.ntp_synced);
  j["canNtp"] = optional_bool(s.can_ntp);
  j["serverTime"] = s.server_time;
  j["bootTime"] = s.boot_time;
  j["uptime"] = number(s.uptime);
  j["swappiness"] = s.swappiness;
  json::Document swaps = json::Document::array();
  for (const auto& e : s.swaps) {
    json::Document w = json::Document::object();
    w["name"] = e.name;
    w["type"] = e.type;
    w["size"] = number(e.size);
    w["used"] = number(e.used);
    swaps.push_back(std::move(w));
  }
  j["swaps"] = std::move(swaps);
  json::Document services = json::Document::object();
  for (const auto& [unit, word] : s.services) services[unit] = word;
  j["services"] = std::move(services);
  j["hasDocker"] = s.has_docker;
  j["rebootRequired"] = s.reboot_required;
  j["rebootPackages"] = s.reboot_packages;
  // Null covers both no shut-down planned and a time that could not be read.
  j["scheduledAt"] = s.scheduled_at ? number(*s.scheduled_at) : json::Document(nullptr);
  j["scheduledMode"] = s.scheduled_mode;
  if (s.auto_updates) {
    json::Document a = json::Document::object();
    a["manager"] = s.auto_updates->manager;
    a["installed"] = s.auto_updates->installed;
    a["enabled"] = s.auto_updates->enabled;
    j["autoUpdates"] = std::move(a);
  } else {
    j["autoUpdates"] = nullptr;
  }
  json::Document f = json::Document::object();
  f["installed"] = s.fail2ban.installed;
  f["active"] = s.fail2ban.active;
  f["banned"] = s.fail2ban.banned ? json::Document(*s.fail2ban.banned) : json::Document(nullptr);
  f["jails"] = texts(s.fail2ban.jails);
  j["fail2ban"] = std::move(f);
  if (s.sshd) {
    json::Document d = json::Document::object();
    json::Document ports = json::Document::array();
    for (auto p : s.sshd->ports) ports.push_back(p);
    d["ports"] = std::move(ports);
    d["rootLogin"] = s.sshd->root_login;
    d["passwordAuth"] = s.sshd->password_auth;
    d["kbdInteractive"] = s.sshd->kbd_interactive;
    d["pubkeyAuth"] = s.sshd->pubkey_auth;
    d["passwordLoginAllowed"] = s.sshd->password_login_allowed;
    j["sshd"] = std::move(d);
  } else {
    // The script reports sshd only as root and when sshd -T printed something, so null means not
    // known, not that no sshd runs.
    j["sshd"] = nullptr;
  }
  j["sshSocketActivated"] = s.ssh_socket_activated;
  j["complete"] = s.complete;
  return j;
}

// Drops a single closing full stop, as the sentence goes on after the parenthesis: "Permission
// denied." is shown as "(Permission denied)". A text ending in ".." or "..." keeps its dots.
std::string administrator_note(std::string_view failure) {
  if (failure.ends_with('.') && !failure.ends_with("..")) failure.remove_suffix(1);
  return text::fill("Could not run as administrator ({}). Some values are hidden.", failure);
}

}  // namespace quarn::quick
