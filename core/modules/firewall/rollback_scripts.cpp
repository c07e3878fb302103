#include "core/modules/firewall/rollback_scripts.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/changes/restore_by_rename.hpp"
#include "core/modules/changes/rollback_waiter.hpp"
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
// process may have that id, and not one that has ended unreaped. A waiter armed without its start time (by an older Quarn) counts
// until the folder's end time only. A folder that a restart took the timer from is armed again at
// boot.
constexpr std::string_view kStarted = R"sh(qfw_waiter() {
  [ -f "$1/pid" ] || return 1
  p=$(cat "$1/pid"); s=$(cat "$1/pid.start" 2>/dev/null)
  qc_live "$p" "$s" || return 1
  [ -z "$s" ] || return 0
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
// than the window, whatever the clock says; 0 once it is due. A restore that began and could not
// finish (its timer or waiter gone, no "fired") waits for the next boot: "-1".
constexpr std::string_view kFiredLeft = R"sh(qfw_fired() { [ -f "$1/fired" ] || [ -f "/run/quarn-fw-rollback-${1##*/}.fired" ]; }
qfw_left() {
  e=
  if read -r qb qe 2>/dev/null < "$1/ends.up" && [ "$qb" = "$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)" ]; then e=$qe; n=$(qc_up); fi
  case $e in ''|*[!0-9]*) e=$(cat "$1/ends" 2>/dev/null); n=$(date +%s);; esac
  case $e in ''|*[!0-9]*) e=$n;; esac
  l=$((e - n)); [ "$l" -le @DELAY@ ] || l=@DELAY@; [ "$l" -ge 0 ] || l=0
  printf '%s\n' "$l"
}
)sh";

// A folder and what its arm made beside the firewall's files for the restore. The record in /run
// of a restore whose folder could not take it stays while the folder does (a read-only
// /var/lib/quarn), so that the next look still finds it restored, and drops it once it can.
constexpr std::string_view kDrop = R"sh(qfw_drop() {
  k=".quarn-rollback-${1##*/}"
  for c in "/etc/ufw/$k-user.rules" "/etc/ufw/$k-user6.rules" "/lib/ufw/$k-user.rules" "/lib/ufw/$k-user6.rules" "/etc/ufw/$k-ufw.conf" "/etc/default/$k-ufw" "/etc/$k-firewalld"; do qc_drop "$c"; done
  rm -rf "$1" 2>/dev/null && rm -f "/run/quarn-fw-rollback-${1##*/}.fired"
}
)sh";

constexpr std::string_view kPendingLoop = R"sh(qfw_pending() {
  for o in /var/lib/quarn/fw-rollback/*; do
    [ -d "$o" ] && ! qfw_fired "$o" || continue
    if qfw_waiting "$o"; then
      printf '%s\n' "QUARN_ROLLBACK_BUSY|${o##*/}|$(qfw_left "$o")"
      return 0
    elif [ -e "$o/started" ]; then
      printf '%s\n' "QUARN_ROLLBACK_BUSY|${o##*/}|-1"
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
@CLOCK@@KEEP@@DROP@@WAIT@qfw_schedule() {
  printf '%s %s\n' "$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)" "$(( $(qc_up) + $2 ))" > "$1/ends.up" 2>/dev/null
  qc_wait "quarn-fw-rollback-${1##*/}" "$2" "$1/undo.sh" "$1/pid" "Quarn firewall rollback"
}
if [ $# = 2 ]; then qfw_schedule "$1" "$2"; exit; fi
n=$(date +%s)
for o in /var/lib/quarn/fw-rollback/*; do
  [ -f "$o/undo.sh" ] && [ ! -f "$o/fired" ] || continue
  rm -f "$o/ends.up"
  rm -f "$o/pid" "$o/pid.start"
  if [ -e "$o/cancelled" ]; then qfw_drop "$o"; continue; fi
  # Claimed with a folder by an older Quarn.
  if [ -d "$o/claim" ]; then
    [ -f "$o/started" ] || { qfw_drop "$o"; continue; }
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

// The boot hook runs the boot script before sshd, after the firewall's own services. Removed with
// the last folder.
constexpr std::string_view kHook = R"sh(qfw_hook() {
  cat > /var/lib/quarn/fw-rollback-boot.sh <<'QUARN_BOOT'
@BOOT@QUARN_BOOT
  chmod 700 /var/lib/quarn/fw-rollback-boot.sh
  qc_hook quarn-fw-rollback "Quarn firewall rollbacks that a restart interrupted" /var/lib/quarn/fw-rollback-boot.sh "" \
    "local-fs.target ufw.service firewalld.service" "localmount iptables ip6tables ufw firewalld"
  return 0
}
)sh";

// A folder whose restore has run needs no boot: one that could not be removed (a read-only
// /var/lib/quarn) must not run its restore again at the next boot, after changes made since.
constexpr std::string_view kUnhook = R"sh(qfw_unhook() {
  for o in /var/lib/quarn/fw-rollback/*; do [ -d "$o" ] && ! qfw_fired "$o" && return 0; done
  rm -f /var/lib/quarn/fw-rollback-boot.sh 2>/dev/null
  qc_unhook quarn-fw-rollback
}
)sh";

constexpr std::string_view kArm = R"sh(set -e
trap 'exit 1' HUP INT TERM
@PENDING@@KEEP@@HOOKS@d=@DIR@; K=.quarn-rollback-@ID@
mkdir -p "$d"; chmod 700 /var/lib/quarn/fw-rollback "$d"
printf '%s\n' "$(( $(date +%s) + @DELAY@ ))" > "$d/ends"
@SAVE@
cat > "$d/undo.sh" <<QUARN_UNDO
#!/bin/sh
PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"; export PATH
d="$d"; R="$R"; K="$K"
@PUT@qfw_unfinished() { echo "The automatic rollback could not put the previous firewall configuration back; it tries again when the server restarts." >&2; exit 1; }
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

// The copies that the restore puts back are made beside the files they replace, so that the restore
// is renames: it needs no free space, and a restart that cut it short takes it up again at boot. A
// restore that cannot put them back keeps its folder, script and boot hook for the next boot.
constexpr std::string_view kUfwSave = R"sh(R=/etc/ufw; [ -f "$R/user.rules" ] || R=/lib/ufw
qc_keep "$R/user.rules" "$R/$K-user.rules"; qc_keep "$R/user6.rules" "$R/$K-user6.rules"
qc_keep /etc/default/ufw "/etc/default/$K-ufw"; qc_keep /etc/ufw/ufw.conf "/etc/ufw/$K-ufw.conf")sh";

constexpr std::string_view kUfwRestore = R"sh({ qc_put "$R/$K-user.rules" "$R/user.rules" && qc_put "$R/$K-user6.rules" "$R/user6.rules" &&
  qc_put "/etc/default/$K-ufw" /etc/default/ufw && qc_put "/etc/ufw/$K-ufw.conf" /etc/ufw/ufw.conf; } || qfw_unfinished
)sh";

constexpr std::string_view kFirewalldSave = R"sh(qc_keep /etc/firewalld "/etc/$K-firewalld")sh";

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

constexpr std::string_view kFirewalldRestore = R"sh(qc_put "/etc/$K-firewalld" /etc/firewalld || qfw_unfinished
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
  if qfw_waiter "$d"; then qc_kill "$d/pid"; fi
  echo QUARN_ROLLBACK_CANCELLED
elif [ -e "$d/started" ] || [ -e "$d/fired" ]; then
  # The undo already started: let it finish instead of racing it. One that ended without finishing
  # keeps its folder for the next boot.
  w=0; while ! qfw_fired "$d" && qfw_waiting "$d" && [ $w -lt 45 ]; do timeout 1 tail -f /dev/null; w=$((w+1)); done
  if ! qfw_fired "$d"; then echo QUARN_ROLLBACK_UNFINISHED; exit 1; fi
  echo QUARN_ROLLBACK_FIRED
elif [ -e "$d/armed" ]; then
  printf 'QUARN_ROLLBACK_UNKNOWN|%s\n' "$E" | head -n 1
  exit 1
else
  systemctl stop @UNIT@.timer >/dev/null 2>&1
  echo QUARN_ROLLBACK_CANCELLED
fi
qfw_drop "$d"
qfw_unhook
)sh";

// The watch's look at a folder: restored ("fired"), gone, still waiting, begun and unable to finish
// (kept for the next boot), or never to run (no timer and no waiter is left for it, as after a
// restart without the boot hook): a folder that will not fire goes, so that a later boot does not
// restore it long after.
constexpr std::string_view kPoll = R"sh(d=@DIR@
if qfw_fired "$d"; then echo QUARN_ROLLBACK_FIRED; qfw_drop "$d"; qfw_unhook
elif [ ! -d "$d" ]; then echo QUARN_ROLLBACK_GONE
elif qfw_waiting "$d"; then echo QUARN_ROLLBACK_PENDING
elif [ -e "$d/started" ]; then echo QUARN_ROLLBACK_UNFINISHED
else echo QUARN_ROLLBACK_NEVER; qfw_drop "$d"; qfw_unhook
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
  std::string put(changes::kRestoreByRename);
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
  replace_all(put, "$", "\\$");
  std::string script(kArm);
  replace_all(script, "@PENDING@", claim ? changes::change_claim_lines(claim) : rollback_pending_check());
  replace_all(script, "@HOOK@", kHook);
  replace_all(script, "@BOOT@", kBootScript);
  replace_all(script, "@CLOCK@", changes::kBootClock);
  replace_all(script, "@KEEP@", changes::kRestoreByRename);
  replace_all(script, "@DROP@", kDrop);
  replace_all(script, "@WAIT@", changes::kRollbackWaiter);
  replace_all(script, "@HOOKS@", changes::kBootHook);
  replace_all(script, "@PUT@", put);
  replace_all(script, "@ID@", id);
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  replace_all(script, "@SAVE@", save);
  replace_all(script, "@RESTORE@", restore);
  replace_all(script, "@RELEASE@", release);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@UNIT@", rollback_unit(id));
  return script;
}

std::string rollback_pending_check() {
  std::string script = std::string(changes::kBootClock) + std::string(changes::kLiveProcess) +
                       std::string(kStarted) + std::string(kFiredLeft) + std::string(kPendingLoop);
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
  if (seconds_left < 0)
    return ssh::fill(
        "A rollback of an earlier firewall change could not finish putting the previous firewall "
        "configuration back (its reason is in the system journal), and tries again when the server "
        "restarts. {} can be made before then: restart the server, or review its firewall.",
        refused);
  if (seconds_left == 0)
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
  std::string script = std::string(changes::kLiveProcess) + std::string(changes::kRestoreByRename) +
                       std::string(changes::kRollbackWaiter) + std::string(changes::kBootHook) +
                       std::string(kStarted) + std::string(kFiredLeft) + std::string(kDrop) + std::string(kUnhook) +
                       std::string(kCancel);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  replace_all(script, "@UNIT@", rollback_unit(id));
  return script;
}

std::string rollback_poll_script(std::string_view id) {
  std::string script = std::string(changes::kBootClock) + std::string(changes::kLiveProcess) +
                       std::string(changes::kRestoreByRename) + std::string(changes::kBootHook) +
                       std::string(kStarted) + std::string(kFiredLeft) + std::string(kDrop) + std::string(kUnhook) +
                       std::string(kPoll);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  return script;
}

RollbackState rollback_state(std::string_view output) {
  using S = RollbackState;
  for (auto [marker, state] : {std::pair{"QUARN_ROLLBACK_FIRED", S::fired},
                               std::pair{"QUARN_ROLLBACK_UNFINISHED", S::unfinished},
                               std::pair{"QUARN_ROLLBACK_PENDING", S::pending},
                               std::pair{"QUARN_ROLLBACK_NEVER", S::never},
                               std::pair{"QUARN_ROLLBACK_GONE", S::gone}})
    if (output.find(marker) != std::string_view::npos) return state;
  return S::unknown;
}

}  // namespace quarn::firewall
