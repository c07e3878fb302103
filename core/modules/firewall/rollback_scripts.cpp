#include "core/modules/firewall/rollback_scripts.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/modules/changes/change_marker.hpp"
#include "core/ssh/host_text.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::firewall {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The restore and the cancel each claim the folder by renaming its file "armed" (to "started" or
// to "cancelled"): a rename needs no free block or inode, so the claim decides even on a full disk,
// and exactly one of the two can make it. The firewall's files are put back only from copies that
// exist.
// A rollback is pending while its timer waits or its restore runs (the transient timer and
// service go once the restore has ended), or while the waiter that stands in for the timer
// lives: the process of its id that started when the waiter did, since after a restart another
// process may have that id. A waiter armed without its start time (by an older Quarn) counts
// until the folder's end time only. A folder that a restart took the timer from is armed again at
// boot.
constexpr std::string_view kStarted =
    R"sh(qfw_started() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
qfw_waiter() {
  [ -f "$1/pid" ] || return 1
  p=$(cat "$1/pid"); s=$(cat "$1/pid.start" 2>/dev/null)
  kill -0 "$p" 2>/dev/null || return 1
  if [ -n "$s" ]; then [ "$(qfw_started "$p")" = "$s" ]; return; fi
  e=$(cat "$1/ends" 2>/dev/null) || e=0
  case $e in ''|*[!0-9]*) e=0;; esac
  [ "$(date +%s)" -lt "$e" ]
}
qfw_waiting() {
  u="quarn-fw-rollback-${1##*/}"
  systemctl is-active --quiet "$u.timer" 2>/dev/null || systemctl is-active --quiet "$u.service" 2>/dev/null || qfw_waiter "$1"
}
)sh";

// A restore whose folder could not take its "fired" record (a read-only /var/lib/quarn) leaves it
// in /run. The seconds until a folder's restore count on the boot's clock while the boot that armed
// it lasts ("ends.up": the boot id and the end), else on the wall clock's end ("ends"); never more
// than the window, whatever the clock says.
constexpr std::string_view kFiredLeft = R"sh(qfw_fired() { [ -f "$1/fired" ] || [ -f "/run/quarn-fw-rollback-${1##*/}.fired" ]; }
qfw_left() {
  e=
  if read -r qb qe 2>/dev/null < "$1/ends.up" && [ "$qb" = "$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)" ]; then e=$qe; n=$(qc_up); fi
  case $e in ''|*[!0-9]*) e=$(cat "$1/ends" 2>/dev/null); n=$(date +%s);; esac
  case $e in ''|*[!0-9]*) e=$n;; esac
  l=$((e - n)); [ "$l" -le @DELAY@ ] || l=@DELAY@
  printf '%s\n' "$l"
}
)sh";

constexpr std::string_view kPendingLoop = R"sh(qfw_pending() {
  for o in /var/lib/quarn/fw-rollback/*; do
    [ -d "$o" ] && ! qfw_fired "$o" || continue
    if qfw_waiting "$o"; then
      printf '%s\n' "QUARN_ROLLBACK_BUSY|${o##*/}|$(qfw_left "$o")"
      return 0
    fi
  done
  return 1
}
if qfw_pending; then exit 3; fi
)sh";

// Run by the boot hook with no argument: every folder whose restore did not finish, before sshd
// takes logins. One past its end time restores now; one whose time has not come is armed again for
// the rest of it, never for longer than the window (a clock that is behind, or wrong at boot before
// time sync, must not stretch the lock-out); one that a restart cut in the middle of its restore
// restores again (its steps only copy files and reload); one that a cancel had claimed goes. With
// a folder and seconds, the arm schedules that folder's restore through it.
// The waiter that stands in for a timer is nobody's child and carries no run's tag, so that no stop
// of the run that armed it (which ends the processes that carry its tag, and their children) ends
// it; its end is kept on this boot's clock too.
constexpr std::string_view kBootScript = R"sh(#!/bin/sh
PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"; export PATH
@CLOCK@qfw_started() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
qfw_schedule() {
  printf '%s %s\n' "$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)" "$(( $(qc_up) + $2 ))" > "$1/ends.up" 2>/dev/null
  if command -v systemd-run >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    systemd-run --quiet --on-active="$2" --timer-property=AccuracySec=1s --unit="quarn-fw-rollback-${1##*/}" --description="Quarn firewall rollback" /bin/sh "$1/undo.sh"
  else
    ( unset QUARN_RUN_TAG
      setsid sh -c "timeout $2 tail -f /dev/null; exec /bin/sh '$1/undo.sh'" >/dev/null 2>&1 </dev/null &
      echo $! > "$1/pid" && qfw_started $! > "$1/pid.start" )
  fi
}
if [ $# = 2 ]; then qfw_schedule "$1" "$2"; exit; fi
n=$(date +%s)
for o in /var/lib/quarn/fw-rollback/*; do
  [ -f "$o/undo.sh" ] && [ ! -f "$o/fired" ] || continue
  rm -f "$o/ends.up"
  rm -f "$o/pid" "$o/pid.start"
  if [ -e "$o/cancelled" ]; then rm -rf "$o"; continue; fi
  # Claimed with a folder by an older Quarn.
  if [ -d "$o/claim" ]; then
    [ -f "$o/started" ] || { rm -rf "$o"; continue; }
    rmdir "$o/claim"
  fi
  e=$(cat "$o/ends" 2>/dev/null); case $e in ''|*[!0-9]*) e=0;; esac
  if [ "$e" -le "$n" ] || [ -f "$o/started" ]; then
    /bin/sh "$o/undo.sh"
  else
    l=$((e - n)); [ "$l" -le @DELAY@ ] || l=@DELAY@
    echo $((n + l)) > "$o/ends" 2>/dev/null
    qfw_schedule "$o" "$l"
  fi
done
exit 0
)sh";

// The boot hook: a systemd unit ordered before sshd (its files in place are enough for the next
// boot, so no daemon-reload), else an OpenRC service before sshd; where neither runs, the timer
// alone stands. Removed with the last folder.
constexpr std::string_view kHook = R"sh(qfw_hook() {
  cat > /var/lib/quarn/fw-rollback-boot.sh <<'QUARN_BOOT'
@BOOT@QUARN_BOOT
  chmod 700 /var/lib/quarn/fw-rollback-boot.sh
  if [ -d /run/systemd/system ] && [ -d /etc/systemd/system ]; then
    cat > /etc/systemd/system/quarn-fw-rollback-boot.service <<'QUARN_UNIT'
[Unit]
Description=Quarn firewall rollbacks that a restart interrupted
After=local-fs.target ufw.service firewalld.service
Before=ssh.service sshd.service ssh.socket sshd.socket
[Service]
Type=oneshot
ExecStart=/bin/sh /var/lib/quarn/fw-rollback-boot.sh
[Install]
WantedBy=multi-user.target
QUARN_UNIT
    mkdir -p /etc/systemd/system/multi-user.target.wants
    ln -sf /etc/systemd/system/quarn-fw-rollback-boot.service /etc/systemd/system/multi-user.target.wants/quarn-fw-rollback-boot.service
  elif command -v rc-update >/dev/null 2>&1 && [ -d /etc/init.d ]; then
    r=$(command -v openrc-run 2>/dev/null || echo /sbin/openrc-run)
    { printf '%s\n' "#!$r"
      echo 'description="Quarn firewall rollbacks that a restart interrupted"'
      echo 'depend() { after localmount iptables ip6tables ufw firewalld; before sshd ssh; }'
      echo 'start() { /bin/sh /var/lib/quarn/fw-rollback-boot.sh; }'; } > /etc/init.d/quarn-fw-rollback
    chmod 755 /etc/init.d/quarn-fw-rollback
    rc-update add quarn-fw-rollback default >/dev/null 2>&1
  fi
  return 0
}
)sh";

constexpr std::string_view kUnhook = R"sh(qfw_unhook() {
  for o in /var/lib/quarn/fw-rollback/*; do [ -d "$o" ] && return 0; done
  rm -f /etc/systemd/system/multi-user.target.wants/quarn-fw-rollback-boot.service /etc/systemd/system/quarn-fw-rollback-boot.service /var/lib/quarn/fw-rollback-boot.sh
  if [ -f /etc/init.d/quarn-fw-rollback ]; then
    rc-update del quarn-fw-rollback default >/dev/null 2>&1
    rm -f /etc/init.d/quarn-fw-rollback
  fi
  return 0
}
)sh";

constexpr std::string_view kArm = R"sh(set -e
trap 'exit 1' HUP INT TERM
@PENDING@d=@DIR@
mkdir -p "$d"; chmod 700 /var/lib/quarn/fw-rollback "$d"
printf '%s\n' "$(( $(date +%s) + @DELAY@ ))" > "$d/ends"
@SAVE@
cat > "$d/undo.sh" <<QUARN_UNDO
#!/bin/sh
PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"; export PATH
d="$d"; R="$R"
if ! mv -- "\$d/armed" "\$d/started" 2>/dev/null; then
  [ -e "\$d/cancelled" ] || [ ! -d "\$d" ] && exit 0
fi
date > "\$d/started" 2>/dev/null
@RESTORE@
mv -- "\$d/started" "\$d/fired" 2>/dev/null || printf '' 2>/dev/null > "\$d/fired" || printf '' 2>/dev/null > "/run/quarn-fw-rollback-\${d##*/}.fired"
date 2>/dev/null > "\$d/fired"
@RELEASE@QUARN_UNDO
chmod 700 "$d/undo.sh"
: > "$d/armed"
@HOOK@qfw_hook
/bin/sh /var/lib/quarn/fw-rollback-boot.sh "$d" @DELAY@
echo QUARN_ROLLBACK_ARMED
)sh";

constexpr std::string_view kUfwSave = R"sh(R=/etc/ufw; [ -f "$R/user.rules" ] || R=/lib/ufw
cp -p "$R/user.rules" "$d/user.rules"; cp -p "$R/user6.rules" "$d/user6.rules"
cp -p /etc/default/ufw "$d/default-ufw"; cp -p /etc/ufw/ufw.conf "$d/ufw.conf")sh";

constexpr std::string_view kUfwRestore = R"sh(cp -p "$d/user.rules" "$R/user.rules"; cp -p "$d/user6.rules" "$R/user6.rules"
cp -p "$d/default-ufw" /etc/default/ufw; cp -p "$d/ufw.conf" /etc/ufw/ufw.conf
)sh";

constexpr std::string_view kFirewalldSave = R"sh(cp -a /etc/firewalld "$d/firewalld")sh";

// A reload replaces the running configuration with the saved one, so what was live is more than
// /etc/firewalld: the services, ports, sources and rich rules that the running zones have and
// the saved ones lack ("+"), and those the saved ones have and the running lack ("-"), one
// "sign TAB zone TAB kind TAB value" line each, read from the two listings as the state probe
// reads them.
constexpr std::string_view kFirewalldRuntimeSave = R"sh(
if firewall-cmd --state >/dev/null 2>&1; then
  firewall-cmd --permanent --list-all-zones > "$d/permanent.txt"
  firewall-cmd --list-all-zones > "$d/runtime.txt"
  awk -v T="$(printf '\t')" '
    function put(k, v,   e) { e = z T k T v; if (FILENAME == ARGV[1]) p[e] = 1; else { r[e] = 1; if (!(e in p)) print "+" T e } }
    /^[^ \t]/ { z = $1; rich = 0; next }
    {
      l = $0; sub(/^[ \t]+/, "", l); sub(/[ \t]+$/, "", l)
      if (l == "") next
      if (rich && l ~ /^rule/ && l !~ /:$/ && index(l, ": ") == 0) { put("rich-rule", l); next }
      rich = 0
      c = index(l, ":"); if (c == 0) next
      k = substr(l, 1, c - 1); v = substr(l, c + 1); sub(/^[ \t]+/, "", v)
      if (k == "rich rules") { rich = 1; if (v != "") put("rich-rule", v); next }
      if (k == "services") k = "service"; else if (k == "ports") k = "port"; else if (k == "sources") k = "source"; else next
      n = split(v, w, " "); for (i = 1; i <= n; i++) put(k, w[i])
    }
    END { for (e in p) if (!(e in r)) print "-" T e }
  ' "$d/permanent.txt" "$d/runtime.txt" > "$d/runtime-diff"
fi)sh";

constexpr std::string_view kFirewalldRestore =
    R"sh(if [ -d "$d/firewalld" ]; then rm -rf /etc/firewalld; cp -a "$d/firewalld" /etc/firewalld; fi
)sh";

// After the reload: the running zones get back what only they had, and lose what only the saved
// configuration had; removals first, so that a source can move back to its zone.
constexpr std::string_view kFirewalldRuntimeRestore = R"sh(
if [ -s "$d/runtime-diff" ]; then
  T=$(printf '\t')
  for s in - +; do
    while IFS="$T" read -r a z k v; do
      [ "$a" = "$s" ] || continue
      if [ "$s" = + ]; then firewall-cmd --zone="$z" --add-"$k"="$v" >/dev/null 2>&1; else firewall-cmd --zone="$z" --remove-"$k"="$v" >/dev/null 2>&1; fi
    done < "$d/runtime-diff"
  done
fi)sh";

// The claim decides: when the cancel makes it, the restore has not begun and never will; when the
// restore made it, the cancel waits for it to finish. A claim that fails for another reason tells
// nothing: the cancel says so and leaves the folder and its timer, so that the restore still runs.
// A folder that was never armed (its arm failed before the end) goes.
constexpr std::string_view kCancel = R"sh(d=@DIR@
if [ ! -d "$d" ]; then systemctl stop @UNIT@.timer >/dev/null 2>&1; echo QUARN_ROLLBACK_CANCELLED; exit 0; fi
if E=$(mv -- "$d/armed" "$d/cancelled" 2>&1); then
  systemctl stop @UNIT@.timer >/dev/null 2>&1
  if qfw_waiter "$d"; then p=$(cat "$d/pid"); kill "$p" 2>/dev/null; pkill -s "$p" 2>/dev/null; fi
  echo QUARN_ROLLBACK_CANCELLED
elif [ -e "$d/started" ] || [ -e "$d/fired" ]; then
  # The undo already started: let it finish instead of racing it.
  w=0; while ! qfw_fired "$d" && [ $w -lt 45 ]; do timeout 1 tail -f /dev/null; w=$((w+1)); done
  echo QUARN_ROLLBACK_FIRED
elif [ -e "$d/armed" ]; then
  printf 'QUARN_ROLLBACK_UNKNOWN|%s\n' "$E" | head -n 1
  exit 1
else
  systemctl stop @UNIT@.timer >/dev/null 2>&1
  echo QUARN_ROLLBACK_CANCELLED
fi
rm -rf "$d" "/run/quarn-fw-rollback-${d##*/}.fired"
qfw_unhook
)sh";

// The watch's look at a folder: restored ("fired"), gone, still waiting, or never to run (no
// timer and no waiter is left for it, as after a restart without the boot hook): a folder that
// will not fire goes, so that a later boot does not restore it long after.
constexpr std::string_view kPoll = R"sh(d=@DIR@
if qfw_fired "$d"; then echo QUARN_ROLLBACK_FIRED; rm -rf "$d" "/run/quarn-fw-rollback-${d##*/}.fired"; qfw_unhook
elif [ ! -d "$d" ]; then echo QUARN_ROLLBACK_GONE
elif qfw_waiting "$d"; then echo QUARN_ROLLBACK_PENDING
else echo QUARN_ROLLBACK_NEVER; rm -rf "$d"; qfw_unhook
fi
)sh";

}  // namespace

std::string new_rollback_id() {
  std::string hex = ssh::new_id_text();
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  return hex.substr(0, 10);
}

bool valid_rollback_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string rollback_dir(std::string_view id) {
  std::string dir(rollback_parent);
  dir.append("/").append(id);
  return dir;
}

std::string rollback_unit(std::string_view id) { return "quarn-fw-rollback-" + std::string(id); }

std::string rollback_arm_script(std::string_view id, bool firewalld, bool active_before,
                                const changes::ChangeClaim* claim) {
  std::string restore(firewalld ? kFirewalldRestore : kUfwRestore);
  std::string save(firewalld ? kFirewalldSave : kUfwSave);
  if (firewalld && active_before) {
    restore += "firewall-cmd --reload || systemctl restart firewalld";
    restore += kFirewalldRuntimeRestore;
    save += kFirewalldRuntimeSave;
  } else if (firewalld) {
    restore += "systemctl disable --now firewalld";
  } else {
    restore += active_before ? "ufw --force enable; ufw reload" : "ufw --force disable";
  }
  std::string release = claim ? changes::change_release_line(claim->token) : std::string();
  replace_all(restore, "$", "\\$");
  replace_all(release, "$", "\\$");
  std::string script(kArm);
  replace_all(script, "@PENDING@", claim ? changes::change_claim_lines(claim) : rollback_pending_check());
  replace_all(script, "@HOOK@", kHook);
  replace_all(script, "@BOOT@", kBootScript);
  replace_all(script, "@CLOCK@", changes::kBootClock);
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  replace_all(script, "@SAVE@", save);
  replace_all(script, "@RESTORE@", restore);
  replace_all(script, "@RELEASE@", release);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@UNIT@", rollback_unit(id));
  return script;
}

std::string rollback_pending_check() {
  std::string script =
      std::string(changes::kBootClock) + std::string(kStarted) + std::string(kFiredLeft) + std::string(kPendingLoop);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  return script;
}

std::optional<std::int64_t> pending_rollback_seconds(std::string_view output) {
  constexpr std::string_view marker = "QUARN_ROLLBACK_BUSY|";
  const size_t at = output.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + marker.size());
  rest = rest.substr(0, rest.find('\n'));
  const size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return 0;
  rest.remove_prefix(bar + 1);
  std::int64_t seconds = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  return parsed.ec == std::errc() ? seconds : 0;
}

std::string local_clock_in(std::int64_t seconds) {
  const std::time_t ends = std::time(nullptr) + seconds;
  std::tm local{};
  localtime_r(&ends, &local);
  char clock[32];
  // A time of day alone would be read as today's.
  std::strftime(clock, sizeof clock, seconds > 86400 ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
  return clock;
}

std::string rollback_pending_text(std::int64_t seconds_left, bool firewall_change) {
  const std::string_view refused = firewall_change ? "No other firewall change"
                                                   : "No change that can cut SSH";
  if (seconds_left <= 0)
    return ssh::fill(
        "A rollback of an earlier firewall change is running on this server now. {} can be made "
        "before it has finished; try again in a few seconds.",
        refused);
  return ssh::fill(
      "A rollback of an earlier firewall change is pending on this server until {} (in {} s). {} "
      "can be made before it has run.",
      local_clock_in(seconds_left), seconds_left, refused);
}

std::string rollback_cancel_script(std::string_view id) {
  std::string script = std::string(kStarted) + std::string(kFiredLeft) + std::string(kUnhook) + std::string(kCancel);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  replace_all(script, "@UNIT@", rollback_unit(id));
  return script;
}

std::string rollback_poll_script(std::string_view id) {
  std::string script = std::string(changes::kBootClock) + std::string(kStarted) + std::string(kFiredLeft) + std::string(kUnhook) + std::string(kPoll);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  return script;
}

RollbackState rollback_state(std::string_view output) {
  using S = RollbackState;
  for (auto [marker, state] : {std::pair{"QUARN_ROLLBACK_FIRED", S::fired},
                               std::pair{"QUARN_ROLLBACK_PENDING", S::pending},
                               std::pair{"QUARN_ROLLBACK_NEVER", S::never},
                               std::pair{"QUARN_ROLLBACK_GONE", S::gone}})
    if (output.find(marker) != std::string_view::npos) return state;
  return S::unknown;
}

}  // namespace quarn::firewall
