/*
 * Holds the shell scripts that change sshd's login rules or its port on a server, and the ones
 * that put the old configuration back. Each script runs as a shell of its own, so what one step
 * leaves for the next lies in files under /run and /etc/ssh. Inputs arrive as shell variables such
 * as NEW, PW, NONCE and DELAY, and results go back as lines like "LISTEN|2222" among free text. A
 * login change is armed, written, then disarmed or restored; a port change adds the new port
 * beside the old one and drops the old one last.
 */
#include "core/modules/quick/sshd_scripts.hpp"

#include <string>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/changes/restore_by_rename.hpp"
#include "core/modules/changes/rollback_waiter.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"

namespace quarn::quick {

namespace {

// Apart from the exports, the paths and the /run/sshd folder at the top, this text only defines
// functions. They have no local variables: a call may overwrite the caller's E, L, P, r, s or t,
// so scripts keep a status they still need in rc. Several leave a failed tool's message in E for
// the caller to print. qn_setports 22 2222 turns existing Port lines into "#quarn# Port ..." and
// writes both ports at the top of sshd_config, ahead of any Match block, where Port would not be
// allowed. The shell text must not contain the raw string's closing mark.
constexpr std::string_view kPrelude = R"sh(export LC_ALL=C
NB=/etc/ssh/quarn-sshd-backup.tar
# sshd -t and -T need the privilege separation folder, which systemd removes while a socket-activated sshd is idle.
[ -d /run/sshd ] || mkdir -p -m 0755 /run/sshd 2>/dev/null
qn_socket() {
  for s in ssh.socket sshd.socket; do
    if systemctl is-active --quiet "$s" 2>/dev/null; then printf '%s\n' "$s"; return 0; fi
  done
  return 1
}
qn_ports() { sshd -T 2>/dev/null | awk '$1=="port"{print $2}'; }
# The settings the flows change, as sshd reads them: what a restore must bring back.
qn_rules() { sshd -T 2>/dev/null | awk '$1=="port"||$1=="passwordauthentication"||$1=="kbdinteractiveauthentication"||$1=="permitrootlogin"' | sort; }
# The backup takes the old one's place only once it is whole, and what sshd shows is recorded in
# /run; when either cannot be written (a full disk or /run) it says so, and leaves nothing of it.
qn_backup() {
  if ! E=$( (cd /etc/ssh && mkdir -p sshd_config.d && tar -cpf "$NB.new" sshd_config sshd_config.d && chmod 600 "$NB.new" && mv -f "$NB.new" "$NB") 2>&1); then
    rm -f "$NB.new"
    printf '%s\n' "Could not back up the sshd configuration to $NB: $E"
    return 1
  fi
  if ! E=$( { qn_rules > /run/quarn-ssh-before; } 2>&1) || [ ! -s /run/quarn-ssh-before ]; then
    rm -f /run/quarn-ssh-before
    printf '%s\n' "Could not record what sshd -T shows in /run/quarn-ssh-before: ${E:-nothing was written}"
    return 1
  fi
}
# The rollback's own copy of what it puts back, unpacked whole when it is armed, so that putting it
# back needs no free space: only renames, which a restart cut short can take up again.
S=/etc/ssh/quarn-rollback.d
qn_stage() {
  rm -rf "$S" "$S.new"
  if ! E=$( { mkdir "$S.new" && tar -xpf "$NB" -C "$S.new" && [ -f "$S.new/sshd_config" ] && [ -d "$S.new/sshd_config.d" ] && mv "$S.new" "$S"; } 2>&1); then
    rm -rf "$S.new"
    printf '%s\n' "Could not keep a copy of the sshd configuration to restore in $S: ${E:-it is not whole}"
    return 1
  fi
}
qn_put_staged() {
  [ -d "$S" ] || return 0
  qc_put "$S/sshd_config.d" /etc/ssh/sshd_config.d && qc_put "$S/sshd_config" /etc/ssh/sshd_config || return 1
  rm -rf "$S"
}
# The backup is unpacked beside the live files and then takes their place whole, so that a file
# the change added goes too (BusyBox's find cannot remove files itself). The copy a change kept
# when it began (the login change's rollback, the port change's add step) is what goes back.
qn_restore() {
  if [ -d "$S" ]; then
    qn_put_staged && return 0
    printf '%s\n' "The copy in $S could not be put back."
    return 1
  fi
  [ -f "$NB" ] || { printf '%s\n' "The backup $NB is missing."; return 1; }
  t=$(mktemp -d /etc/ssh/.quarn-restore.XXXXXX) || { echo "Could not make a folder in /etc/ssh."; return 1; }
  if tar -xpf "$NB" -C "$t" && [ -f "$t/sshd_config" ] && [ -d "$t/sshd_config.d" ]; then
    rm -rf /etc/ssh/sshd_config.d && mv "$t/sshd_config.d" /etc/ssh/sshd_config.d && mv -f "$t/sshd_config" /etc/ssh/sshd_config
    r=$?
  else
    r=1
  fi
  rm -rf "$t"
  [ $r = 0 ] || printf '%s\n' "The backup $NB could not be put back."
  return $r
}
# Whether sshd -T shows the settings recorded before the change; what differs, if not.
qn_same() {
  b=/run/quarn-ssh-before
  [ -f "$b" ] || { echo "What sshd -T showed before the change was not recorded, so the restored configuration could not be checked."; return 1; }
  qn_rules > "$b.now"
  now=$(awk 'NR==FNR{b[$0]=1;next} !($0 in b)' "$b" "$b.now" | tr '\n' ',')
  was=$(awk 'NR==FNR{n[$0]=1;next} !($0 in n)' "$b.now" "$b" | tr '\n' ',')
  empty=0; [ -s "$b.now" ] || empty=1
  rm -f "$b.now"
  [ -z "$now$was" ] && return 0
  if [ $empty = 1 ]; then
    printf '%s\n' "sshd -T fails on the restored configuration: $(sshd -t 2>&1 | head -n 3)"
  else
    printf '%s\n' "sshd -T shows ${now%,} where it showed ${was%,} before the change."
  fi
  return 1
}
# A step's own undo when it fails: "UNDONE|1" once sshd -T shows the settings from before.
qn_put_back() { qn_restore && qn_same && echo "UNDONE|1"; }
# A restore as the flows report it: the files back, checked against what sshd showed before,
# then sshd reloaded. "RESTORED|1", or a sentence that says what state sshd is left in.
qn_undo() {
  qn_restore || return 1
  qn_same || return 1
  E=$(qn_apply 2>&1) || { printf '%s\n' "The previous configuration is back in the files (sshd -T shows the settings from before), but sshd could not be reloaded, so the running sshd keeps what it loaded last: $E"; return 1; }
  echo "RESTORED|1"
}
# fail2ban would count the proof's refused logins against this computer: while a change runs, its
# address is on the running sshd jail's ignore list, and taken off again when the change ends.
# fail2ban-client waits on its server without end when that hangs: each call has 10 s, and one that
# does not answer in time ends the step with a sentence (status 124 from GNU's timeout, TERM's
# 143 from BusyBox's, whose tool is killed in its own place). fail2ban-client's own failures (255
# when no fail2ban server runs) are no time limit: there is nothing to ignore then.
qn_f2b() { timeout 10 fail2ban-client "$@"; }
qn_f2b_late() {
  case $1 in 124|137|143) ;; *) return 1;; esac
  echo "fail2ban-client did not answer within 10 s, so fail2ban could not be told to ignore this computer during the test login. Check fail2ban on the server (fail2ban-client status sshd) and try again."
}
qn_f2b_ignore() {
  command -v fail2ban-client >/dev/null 2>&1 || return 0
  qn_f2b status sshd >/dev/null 2>&1; r=$?
  ! qn_f2b_late $r || return 1
  [ $r = 0 ] || return 0
  [ -n "$CLIENT" ] || { echo "F2B|unprotected"; return 0; }
  L=$(qn_f2b get sshd ignoreip 2>/dev/null); r=$?
  ! qn_f2b_late $r || return 1
  if [ $r = 0 ] && printf '%s\n' "$L" | awk '{print $NF}' | grep -qxF -- "$CLIENT"; then
    # Listed by a rollback's late release (below): this change takes it over and releases it.
    if [ "$(cat /run/quarn-ssh-f2b.later 2>/dev/null)" = "$CLIENT" ] &&
       mv /run/quarn-ssh-f2b.later /run/quarn-ssh-f2b 2>/dev/null; then
      echo "F2B|added"
      return 0
    fi
    echo "F2B|listed"
    return 0
  fi
  qn_f2b set sshd addignoreip "$CLIENT" >/dev/null 2>&1; r=$?
  if [ $r = 0 ]; then
    # Kept only when it is recorded for its removal.
    if printf '%s\n' "$CLIENT" 2>/dev/null > /run/quarn-ssh-f2b; then
      echo "F2B|added"
    else
      rm -f /run/quarn-ssh-f2b
      qn_f2b set sshd delignoreip "$CLIENT" >/dev/null 2>&1
      echo "F2B|unprotected"
    fi
  elif qn_f2b_late $r; then
    # It may have been added all the same.
    qn_f2b set sshd delignoreip "$CLIENT" >/dev/null 2>&1
    return 1
  else
    echo "F2B|unprotected"
  fi
}
qn_f2b_release() {
  [ -f /run/quarn-ssh-f2b ] || return 0
  qn_f2b set sshd delignoreip "$(cat /run/quarn-ssh-f2b)" >/dev/null 2>&1
  rm -f /run/quarn-ssh-f2b
}
# After a window in which new logins were refused, fail2ban's reader of the log meets the window's
# failed logins a little after the rollback: this computer stays ignored a minute more, so that
# they cannot ban the address the user comes back from. Its record waits in
# /run/quarn-ssh-f2b.later; a change armed meanwhile takes it over, and whichever renames it first
# releases it (a rename needs no space on a full /run).
qn_f2b_release_later() {
  [ -f /run/quarn-ssh-f2b ] || return 0
  mv -f /run/quarn-ssh-f2b /run/quarn-ssh-f2b.later 2>/dev/null || { qn_f2b_release; return 0; }
  ( unset QUARN_RUN_TAG
    setsid sh -c 'sleep "$1"; mv /run/quarn-ssh-f2b.later "/run/quarn-ssh-f2b.$$" 2>/dev/null || exit 0
      timeout 10 fail2ban-client set sshd delignoreip "$(cat "/run/quarn-ssh-f2b.$$")"; rm -f "/run/quarn-ssh-f2b.$$"' qn \
      "${qn_f2b_later:-60}" >/dev/null 2>&1 </dev/null & )
}
qn_apply() {
  if s=$(qn_socket); then
    d=/etc/systemd/system/$s.d
    if [ -x /usr/lib/systemd/system-generators/sshd-socket-generator ] || [ -x /lib/systemd/system-generators/sshd-socket-generator ]; then
      rm -f "$d/quarn-port.conf"
    else
      P=$(qn_ports)
      [ -n "$P" ] || return 1
      mkdir -p "$d" || return 1
      { echo "[Socket]"; echo "ListenStream="; echo "BindIPv6Only=ipv6-only"
        for p in $P; do printf '%s\n' "ListenStream=0.0.0.0:$p"; printf '%s\n' "ListenStream=[::]:$p"; done; } > "$d/quarn-port.conf" || return 1
    fi
    systemctl daemon-reload
    # An Accept=no socket hands its listening sockets to the service once that has started, and
    # restarting the socket is then refused while the service runs: stop the service first
    # (KillMode=process keeps the open sessions, this one included).
    systemctl stop ssh.service sshd.service 2>/dev/null
    # reset-failed also clears systemd's start rate limit, which several reloads in a row would
    # otherwise hit ("Start request repeated too quickly") and leave the socket down.
    systemctl reset-failed "$s" ssh.service sshd.service 2>/dev/null
    systemctl restart "$s" || { systemctl reset-failed "$s" 2>/dev/null; systemctl start "$s"; }
    systemctl is-active --quiet "$s" || { systemctl reset-failed "$s" 2>/dev/null; systemctl start "$s"; }
    systemctl is-active --quiet "$s"
  elif command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    systemctl reset-failed ssh.service sshd.service 2>/dev/null
    systemctl reload ssh 2>/dev/null || systemctl reload sshd 2>/dev/null || systemctl restart sshd 2>/dev/null || systemctl restart ssh
  elif command -v rc-service >/dev/null 2>&1; then
    # Alpine names the script sshd, Debian and its kin ssh.
    for s in sshd ssh; do
      if [ -x "/etc/init.d/$s" ]; then PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service "$s" reload; return; fi
    done
    echo "Neither /etc/init.d/sshd nor /etc/init.d/ssh exists, so sshd could not be reloaded." >&2
    return 1
  else
    service ssh reload 2>/dev/null || service sshd reload
  fi
}
qn_mark() {
  E=$( (umask 022; printf '%s' "$NONCE" > /run/quarn-ssh-verify) 2>&1) && return 0
  rm -f /run/quarn-ssh-verify
  printf '%s\n' "Could not write the verification marker /run/quarn-ssh-verify: $E"
  return 1
}
# The rollback's timer and the steps that stop it claim it by renaming the file the arm made:
# a rename needs no free space, so on a full /run too exactly one of them goes on.
qn_claim() { E=$(mv -- /run/quarn-ssh-rollback.armed /run/quarn-ssh-rollback.cancelled 2>&1); }
# The timer and its waiter stopped, and every file of the rollback removed.
qn_disarm() {
  qc_unwait quarn-ssh-rollback /run/quarn-ssh-rollback.pid
  rm -f /run/quarn-ssh-rollback.ends /run/quarn-ssh-rollback.armed /run/quarn-ssh-rollback.cancelled /run/quarn-ssh-rollback.started /etc/ssh/quarn-rollback.sh /etc/ssh/quarn-rollback.sh.new /run/quarn-ssh-verify /run/quarn-ssh-before
  rm -rf "$S" "$S.new"
  qn_unhook
}
# Waits (at most 45 s) for a rollback that has begun to remove its script at its end.
qn_rollback_ended() {
  w=0; while [ -f /etc/ssh/quarn-rollback.sh ] && [ $w -lt 45 ]; do timeout 1 tail -f /dev/null; w=$((w+1)); done
  [ ! -f /etc/ssh/quarn-rollback.sh ]
}
# An armed rollback of an earlier change restores its own backup when it fires: a change made
# before that would be undone with it, and its backup would overwrite the one the rollback needs.
qn_pending() {
  left=$(qc_ssh_rollback_left) || return 1
  if [ "$left" -lt 0 ]; then
    echo "An automatic rollback of an earlier SSH change could not finish putting the previous sshd configuration back (its reason is in the system journal), and tries again when the server restarts. Free space in /etc/ssh and restart the server before another SSH change."
  elif [ "$left" -gt 0 ]; then
    printf '%s\n' "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration in $left s. Try again once it has run."
  else
    echo "An automatic rollback of an earlier SSH change is restoring the previous sshd configuration on this server now. Try again in a few seconds."
  fi
}
# A restart of the server before the change is proved or undone takes the rollback's timer with
# it: at boot, before sshd starts, a rollback script still in place puts the backup back (a
# change that was never proved is undone). Installed with the timer, removed with the script.
qn_hook() {
  qc_hook quarn-ssh-rollback "Quarn SSH change that a restart interrupted" /etc/ssh/quarn-rollback.sh boot local-fs.target localmount
}
qn_unhook() { qc_unhook quarn-ssh-rollback; }
# The rollback armed for the change that follows: its script (from stdin) takes its place only once
# the claim's files, the boot hook and the timer (or the waiter) exist, so that nothing restores
# without all of them; DELAY is its window. On failure it says why; the caller's qn_disarm takes
# back what it made.
qn_arm() {
  cat > /etc/ssh/quarn-rollback.sh.new || { echo "Could not write the rollback script."; return 1; }
  systemctl stop quarn-ssh-rollback.timer quarn-ssh-rollback.service >/dev/null 2>&1
  systemctl reset-failed quarn-ssh-rollback.service >/dev/null 2>&1
  rm -f /run/quarn-ssh-rollback.cancelled /run/quarn-ssh-rollback.started
  E=$( { printf '%s\n' "$(( $(qc_up) + DELAY ))" > /run/quarn-ssh-rollback.armed && printf '%s\n' "$(( $(date +%s) + DELAY ))" > /run/quarn-ssh-rollback.ends; } 2>&1) ||
    { printf '%s\n' "Could not write the rollback's files in /run: $E"; return 1; }
  E=$(qn_hook 2>&1) || { printf '%s\n' "Could not install the boot hook that restores after a restart: ${E:-its files could not be written}"; return 1; }
  E=$(qc_wait quarn-ssh-rollback "$DELAY" /etc/ssh/quarn-rollback.sh /run/quarn-ssh-rollback.pid "Quarn SSH rollback" 2>&1) ||
    { printf '%s\n' "Could not schedule the automatic rollback: $E"; return 1; }
  mv -f /etc/ssh/quarn-rollback.sh.new /etc/ssh/quarn-rollback.sh || { echo "Could not put the rollback script in place."; return 1; }
}
# Stops the rollback for a restore of its own, or waits for the one that has begun: "RESTORED|1"
# when that one has put the previous configuration back (status 2 then, and 1 when it has not
# finished), 0 when this one goes on.
qn_take_over() {
  if ! qn_claim && [ ! -e /run/quarn-ssh-rollback.armed ]; then
    if qn_rollback_ended; then rm -f /run/quarn-ssh-verify /run/quarn-ssh-before; echo "RESTORED|1"; return 2; fi
    echo "The automatic rollback began restoring the previous configuration and has not finished."
    return 1
  fi
  qc_unwait quarn-ssh-rollback /run/quarn-ssh-rollback.pid
}
qn_setports() {
  for f in /etc/ssh/sshd_config /etc/ssh/sshd_config.d/*.conf; do
    [ -f "$f" ] && sed -i -E 's/^([[:space:]]*[Pp][Oo][Rr][Tt][[:space:]])/#quarn# \1/' "$f"
  done
  t=$(mktemp) || return 1
  { for p in "$@"; do printf '%s\n' "Port $p"; done; grep -v '^#quarn# ' /etc/ssh/sshd_config; } > "$t"
  cat "$t" > /etc/ssh/sshd_config
  r=$?
  rm -f "$t"
  return $r
}
)sh";

}  // namespace

// Everything a step script needs in front of it, and what rollback_script copies into the file
// left on the server. The text is joined on the first call and never changed afterwards, so the
// reference stays good while the program runs. Being a local static it is also ready whenever it
// is first asked for, even from the initialiser of another global.
const std::string& sshd_flow_prelude() {
  // kPrelude calls qc_put, qc_up, qc_wait, qc_unwait, qc_hook, qc_unhook and qc_ssh_rollback_left
  // without defining them; they come from the parts joined before it. A shell looks a function up
  // when it is called, but the step's own code follows directly, so all of them have to be defined
  // by then. Nothing is put between the parts: each must end with a line break, or its last line
  // would run into the first line of the next.
  static const std::string text = std::string(changes::kBootClock) + std::string(changes::kLiveProcess) +
                                  std::string(changes::kSshRollbackLeft) +
                                  std::string(changes::kRestoreByRename) + std::string(changes::kRollbackWaiter) +
                                  std::string(changes::kBootHook) + std::string(kPrelude);
  return text;
}

// The script runs later with nobody connected, so it carries the whole prelude and needs none of
// the flow's variables; the address to release is read from /run. It restores from the unpacked
// copy in $S alone, not from the tar file. Removing /etc/ssh/quarn-rollback.sh is the sign
// qn_rollback_ended waits for, so that must stay after the restore and the reload. The release
// text made from change comes last and is reached only after a restore that worked: a lost claim
// leaves with 0 before it, a failed restore with 1.
std::string rollback_script(std::string_view change) {
  // At boot (the hook's run) sshd has not started yet: the files are enough, and a reload would
  // wait on the start that waits on this script.
  // Outside boot it claims the rollback first; it restores too when the claim fails and the arm's
  // file is still there (it cannot tell, and a restore is the safe side).
  // A restore that could not finish keeps this script, its copy and the boot hook, so that the
  // next boot tries again; the claim's file stays too, so that no change is made before then.
  return sshd_flow_prelude() +
         "if [ \"$1\" != boot ] && ! mv -- /run/quarn-ssh-rollback.armed "
         "/run/quarn-ssh-rollback.started 2>/dev/null && [ ! -e /run/quarn-ssh-rollback.armed ]; "
         "then exit 0; fi\n"
         "if [ \"$1\" = boot ]; then qn_put_staged; else qn_put_staged && qn_apply; fi || {\n"
         "  echo \"The automatic rollback could not put the previous sshd configuration back from "
         "$S; it tries again when the server restarts.\" >&2\n"
         "  exit 1\n}\n"
         "qn_f2b_release_later\n"
         "rm -f /run/quarn-ssh-rollback.started /run/quarn-ssh-rollback.pid /run/quarn-ssh-rollback.pid.start "
         "/run/quarn-ssh-rollback.ends /etc/ssh/quarn-rollback.sh "
         "/run/quarn-ssh-verify /run/quarn-ssh-before\nrm -rf \"$S\"\nqn_unhook\n" +
         changes::change_release_of(change);
}

// An arm stopped or failed part-way takes back all it made ("UNCHANGED|1" then) and never leaves
// a rollback that could restore later: the script takes its place only once the copy, the hook
// and the timer (or the waiter) exist, and nothing restores without it. The waiter is nobody's
// child and carries no run's tag, so that no stop of this run ends it; it leads a session of its
// own (so no hang-up reaches it), which the disarm ends whole. Its end is kept on the
// boot's clock in the file it is claimed by.
const std::string_view kLoginArmScript = R"sh(umask 077
if qn_pending; then exit 1; fi
qn_armed=
trap '[ -n "$qn_armed" ] || { qn_disarm; qn_f2b_release; echo "UNCHANGED|1"; }' EXIT
trap 'exit 1' HUP INT TERM
qn_arm_failed() { [ -z "$1" ] || printf '%s\n' "$1"; exit 1; }
qn_backup || qn_arm_failed
qn_stage || qn_arm_failed
qn_mark || qn_arm_failed
qn_arm || qn_arm_failed
qn_f2b_ignore || qn_arm_failed
qn_armed=1
printf '%s\n' "ARMED|$DELAY"
)sh";

// After an arm that did not answer ARMED: takes back what it left, when it is this flow's (the
// verification marker holds its nonce) and no restore has begun.
const std::string_view kLoginArmCleanupScript = R"sh([ "$(cat /run/quarn-ssh-verify 2>/dev/null)" = "$NONCE" ] || { echo "UNCHANGED|1"; exit 0; }
if [ -e /run/quarn-ssh-rollback.started ]; then qn_rollback_ended; exit 1; fi
qn_disarm
qn_f2b_release
echo "UNCHANGED|1"
)sh";

// Keeps the change by stopping the rollback. The claim must come before qn_disarm: otherwise the
// timer could begin restoring while its files are being removed. If the claim fails and the armed
// file is gone, the rollback was first and the answer is "ROLLEDBACK|1" with status 1; if the
// armed file is still there, the rename itself failed, and E holds mv's message. Run it once for
// each armed change: a second run finds no armed file and no script, and so answers "ROLLEDBACK|1"
// although the change was kept.
const std::string_view kLoginDisarmScript = R"sh(if ! qn_claim; then
  if [ ! -e /run/quarn-ssh-rollback.armed ]; then
    qn_rollback_ended
    echo "ROLLEDBACK|1"
    exit 1
  fi
  printf '%s\n' "The automatic rollback could not be claimed ($E), so it stays armed."
  exit 1
fi
qn_disarm
qn_f2b_release
echo "DISARMED|1"
)sh";

// The timer's rollback may have claimed itself first: then it is the one restoring, and this
// waits for its end instead of restoring beside it.
const std::string_view kLoginRestoreScript = R"sh(qn_take_over; rc=$?
[ $rc = 0 ] || { [ $rc = 2 ] && exit 0; exit 1; }
qn_undo; rc=$?
qn_disarm
exit $rc
)sh";

// Needed after the two restore scripts, which stop the rollback but leave this computer on
// fail2ban's ignore list. It acts only when /run/quarn-ssh-f2b exists, which qn_f2b_ignore writes
// just for an address it added itself; one that was on the list before ("F2B|listed") has no
// record there and stays. The record is removed with the entry, so running this again does
// nothing.
const std::string_view kFail2banReleaseScript = "qn_f2b_release\n";

// sshd keeps the first value it reads for a keyword, so the Include goes to the top of sshd_config
// and the name 00-quarn.conf sorts ahead of the other files. Reading the result back catches a
// setting that still wins from elsewhere. ROOT has to use the newer spelling: for
// ROOT=prohibit-password an older sshd shows without-password, which is mapped before the
// comparison, giving "APPLIED|no|prohibit-password" with PW=no. Until qn_apply the running sshd is
// untouched, so putting the files back is enough; after a failed reload a second one is needed.
// The arm script must have made the backup first.
const std::string_view kLoginWriteScript = R"sh(D=/etc/ssh/sshd_config.d; F=$D/00-quarn.conf
mkdir -p "$D"
if ! grep -qiE '^[[:space:]]*Include[[:space:]]+(/etc/ssh/)?sshd_config\.d/\*\.conf' /etc/ssh/sshd_config; then
  t=$(mktemp) || exit 1
  { echo "Include /etc/ssh/sshd_config.d/*.conf"; cat /etc/ssh/sshd_config; } > "$t" && cat "$t" > /etc/ssh/sshd_config
  rm -f "$t"
fi
{
  echo "# Managed by Quarn. Read before the other files, so these values win."
  printf '%s\n' "PasswordAuthentication $PW"
  [ "$PW" = no ] && echo "KbdInteractiveAuthentication no"
  printf '%s\n' "PermitRootLogin $ROOT"
} > "$F" && chmod 644 "$F" || { printf '%s\n' "Could not write $F."; exit 1; }
if ! E=$(sshd -t 2>&1); then
  printf '%s\n' "sshd rejected the new configuration: $E"
  qn_put_back
  exit 1
fi
T=$(sshd -T 2>/dev/null)
GP=$(printf '%s\n' "$T" | awk '$1=="passwordauthentication"{print $2; exit}')
GR=$(printf '%s\n' "$T" | awk '$1=="permitrootlogin"{print $2; exit}')
[ "$GR" = without-password ] && GR=prohibit-password
if [ "$GP" != "$PW" ] || [ "$GR" != "$ROOT" ]; then
  printf '%s\n' "The settings did not take effect (another configuration file overrides them: password=$GP root=$GR)."
  qn_put_back
  exit 1
fi
if ! E=$(qn_apply 2>&1); then
  printf '%s\n' "Could not reload sshd: $E"
  if qn_restore && qn_same; then
    if qn_apply >/dev/null 2>&1; then echo "UNDONE|1"; else echo "The previous configuration is back in the files, but sshd could not be reloaded with it either: check that sshd runs."; fi
  fi
  exit 1
fi
printf '%s\n' "APPLIED|$GP|$GR"
)sh";

// Counts the lines that are neither blank nor comments: a file with "# laptop", an empty line and
// two keys gives 2. It does not check that a line is a valid key. Because of ~ it has to run as
// the login user, since a privileged shell would look in another home folder. A missing or empty
// file prints nothing and ends with 1; a file with only comments prints 0 and also ends with 1,
// because grep selected no line, so that status alone does not mean the command broke.
const std::string_view kAuthorizedKeysCountCommand =
    "test -s ~/.ssh/authorized_keys && grep -cvE '^[[:space:]]*(#|$)' ~/.ssh/authorized_keys";

// While one of these files exists, pam_nologin turns away every user but root, so a test login can
// fail for a reason that has nothing to do with the SSH change. One line is printed for each file
// found, for example "NOLOGIN|/run/nologin", and nothing when there is none. The closing true is
// needed because the loop ends with the status of its last test: without it a server that has no
// /etc/nologin would look like a failed command.
const std::string_view kNologinCommand =
    "for f in /run/nologin /etc/nologin; do [ -e \"$f\" ] && printf 'NOLOGIN|%s\\n' \"$f\"; done; true";

namespace {

// The port change opens the new port in the firewall and closes the old one: a firewall rollback
// still pending would put the old rules back after it, without the new port. So it refuses
// first while one is pending (the firewall's own check, with its marker), or an SSH one.
const std::string& port_check_text() {
  static const std::string text = firewall::rollback_pending_check() + R"sh(if qn_pending; then exit 2; fi
case "$NEW" in ''|*[!0-9]*) echo "Port must be a number."; exit 2;; esac
if [ "$NEW" -lt 1 ] || [ "$NEW" -gt 65535 ]; then echo "Port must be between 1 and 65535."; exit 2; fi
command -v sshd >/dev/null 2>&1 || { echo "sshd was not found on this server."; exit 2; }
if qn_ports | grep -qx "$NEW"; then printf '%s\n' "sshd already listens on port $NEW."; exit 2; fi
# A check that cannot run stops the change with the tool's words: a port in use must not pass.
if command -v ss >/dev/null 2>&1; then
  L=$(ss -H -tlnp "sport = :$NEW" 2>&1) || { printf '%s\n' "Could not check whether port $NEW is in use: $L"; exit 2; }
elif command -v netstat >/dev/null 2>&1; then
  L=$(netstat -tln 2>&1) || { printf '%s\n' "Could not check whether port $NEW is in use: $L"; exit 2; }
  L=$(printf '%s\n' "$L" | awk -v p=":$NEW" 'substr($4, length($4) - length(p) + 1) == p')
else
  printf '%s\n' "Could not check whether port $NEW is in use: this server has neither ss nor netstat."; exit 2
fi
if [ -n "$L" ]; then printf '%s\n' "Port $NEW is already in use:"; printf '%s\n' "$L"; exit 2; fi
printf '%s\n' "CUR|$(qn_ports | tr '\n' ' ')"
)sh";
  return text;
}

}  // namespace

// Unlike the script constants around it, this one is filled when the program starts, because its
// text includes what firewall::rollback_pending_check() returns. Code that runs in the initialiser
// of a global in another source file may therefore still find it empty. The view points into the
// static string inside port_check_text(), so that function has to go on returning a reference: a
// string returned by value would be gone at once and leave the view dangling.
const std::string_view kPortCheckScript = port_check_text();

// A failure before the configuration is touched prints "UNCHANGED|1"; one after it puts the backup
// back ("UNDONE|1" once sshd -T shows the settings from before). Either way the step's files in
// /run go.
const std::string_view kPortAddScript = R"sh(umask 077
trap 'exit 1' HUP INT TERM
qn_add_failed() { qn_disarm; exit 1; }
qn_backup || { echo "UNCHANGED|1"; qn_add_failed; }
qn_stage || { echo "UNCHANGED|1"; qn_add_failed; }
qn_mark || { echo "UNCHANGED|1"; qn_add_failed; }
qn_arm || { echo "UNCHANGED|1"; qn_add_failed; }
umask 022
if command -v semanage >/dev/null 2>&1 && command -v selinuxenabled >/dev/null 2>&1 && selinuxenabled; then
  semanage port -a -t ssh_port_t -p tcp "$NEW" 2>/dev/null || semanage port -m -t ssh_port_t -p tcp "$NEW" || true
fi
CUR=$(qn_ports)
# shellcheck disable=SC2086
qn_setports $CUR "$NEW" 2>/dev/null || { echo "Could not write /etc/ssh/sshd_config."; qn_put_back; qn_add_failed; }
if ! E=$(sshd -t 2>&1); then printf '%s\n' "sshd rejected the new configuration: $E"; qn_put_back; qn_add_failed; fi
qn_ports | grep -qx "$NEW" || { printf '%s\n' "Port $NEW did not take effect (another setting overrides it)."; qn_put_back; qn_add_failed; }
qn_f2b_ignore || { qn_put_back; qn_add_failed; }
printf '%s\n' "PORTS|$(qn_ports | tr '\n' ' ')"
)sh";

// After an add step that did not answer: when it got as far as its marker (so the backup is this
// flow's), the backup goes back ("UNDONE|1"); before that nothing was written ("UNCHANGED|1").
const std::string_view kPortAddStoppedScript = R"sh(if [ "$(cat /run/quarn-ssh-verify 2>/dev/null)" != "$NONCE" ]; then
  rm -f /run/quarn-ssh-before
  [ -f /etc/ssh/quarn-rollback.sh ] || rm -rf "$S"
  echo "UNCHANGED|1"
  exit 0
fi
if [ -f /etc/ssh/quarn-rollback.sh ]; then
  qn_take_over; rc=$?
  [ $rc = 0 ] || { [ $rc = 2 ] && echo "UNDONE|1" && exit 0; exit 1; }
fi
qn_put_back; rc=$?
qn_disarm
qn_f2b_release
exit $rc
)sh";

// Only an active firewall is changed; ufw is asked first, and firewalld only when ufw is missing
// or inactive. For firewalld the permanent rule survives a restart and the running one takes
// effect at once, so both are needed, and a failure of the first skips the second. With NEW=2222
// under ufw the rule is 2222/tcp and the answer "FW|ufw". The tools print words of their own
// before it, so the marker has to be searched for and not taken from the first line. "FW|none"
// says only that neither of the two is active: other packet filters are not looked at.
const std::string_view kPortFirewallOpenScript = R"sh(if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q '^Status: active'; then
  ufw allow "$NEW/tcp" comment 'SSH' || exit 1
  echo "FW|ufw"
elif command -v firewall-cmd >/dev/null 2>&1 && systemctl is-active --quiet firewalld; then
  # Added to both configurations, without a reload: a reload would drop what is allowed only in
  # the running one (the old SSH port, perhaps), and the undo returns to the old port.
  { firewall-cmd --permanent --add-port="$NEW/tcp" && firewall-cmd --add-port="$NEW/tcp"; } || exit 1
  echo "FW|firewalld"
else
  echo "FW|none"
fi
)sh";

// Makes sshd load the configuration that holds both the old ports and the new one. A reload can
// return before sshd has opened the new port, hence the repeated look; the tries follow each other
// without a pause, so the wait lasts as long as 300 runs of ss take. ss ends with 0 even when
// nothing matches, so grep turns "some output" into the status. Without ss the answer is
// "LISTEN|?" with status 0: unknown, not failed, and the test login has to decide. On failure
// nothing is put back here; that is left to kPortRestoreScript.
const std::string_view kPortListenScript = R"sh(qn_apply || { echo "Could not reload sshd."; exit 1; }
command -v ss >/dev/null 2>&1 || { echo "LISTEN|?"; exit 0; }
i=0
while [ $i -lt 300 ]; do
  if ss -H -tln "sport = :$NEW" 2>/dev/null | grep -q .; then printf '%s\n' "LISTEN|$NEW"; exit 0; fi
  i=$((i + 1))
done
printf '%s\n' "sshd was reloaded but nothing is listening on port $NEW."
exit 1
)sh";

// Belongs after a login over the new port has been proved, since from here on the old one is
// closed. With NEW=2222 and "Port 22", "Port 2222" at the top of sshd_config, qn_setports marks
// both lines, drops them and writes a single "Port 2222". tr turns each line break into a space,
// so the only list accepted is "2222 ": a leftover old port gives "22 2222 ", and an sshd -T that
// fails gives an empty text, and both stop the step. These checks stand before qn_apply so that on
// failure the running sshd still listens on both ports.
const std::string_view kPortRemoveOldScript = R"sh(qn_setports "$NEW" || { echo "Could not write /etc/ssh/sshd_config."; exit 1; }
if ! E=$(sshd -t 2>&1); then printf '%s\n' "sshd rejected the configuration: $E"; exit 1; fi
P=$(qn_ports | tr '\n' ' ')
[ "$P" = "$NEW " ] || { printf '%s\n' "Old port is still configured: $P"; exit 1; }
qn_apply || { echo "Could not reload sshd."; exit 1; }
printf '%s\n' "PORTS|$(qn_ports | tr '\n' ' ')"
)sh";

// OLDS is left unquoted so that the shell splits it into ports; it must not contain the new port,
// whose rule would be deleted too. ufw matches a rule as it was written, so 22 may stand as
// "22/tcp", "22" or "OpenSSH", and each form is tried. A rule that does not exist is no error, so
// "FWCLOSED|ufw|22" means the removal was attempted. SELinux's label for 22 is part of its base
// policy and cannot be deleted, hence the exception. This has to be the last step: it removes the
// copy and the recorded settings, without which qn_same refuses to confirm a restore.
const std::string_view kPortFirewallCloseScript = R"sh(for OLD in $OLDS; do
  if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q '^Status: active'; then
    ufw delete allow "$OLD/tcp" >/dev/null 2>&1; ufw delete allow "$OLD" >/dev/null 2>&1
    [ "$OLD" = 22 ] && ufw delete allow OpenSSH >/dev/null 2>&1
    printf '%s\n' "FWCLOSED|ufw|$OLD"
  elif command -v firewall-cmd >/dev/null 2>&1 && systemctl is-active --quiet firewalld; then
    firewall-cmd --permanent --remove-port="$OLD/tcp" >/dev/null 2>&1; firewall-cmd --remove-port="$OLD/tcp" >/dev/null 2>&1
    [ "$OLD" = 22 ] && { firewall-cmd --permanent --remove-service=ssh >/dev/null 2>&1; firewall-cmd --remove-service=ssh >/dev/null 2>&1; }
    printf '%s\n' "FWCLOSED|firewalld|$OLD"
  fi
done
if command -v semanage >/dev/null 2>&1 && command -v selinuxenabled >/dev/null 2>&1 && selinuxenabled; then
  for OLD in $OLDS; do [ "$OLD" = 22 ] || semanage port -d -t ssh_port_t -p tcp "$OLD" 2>/dev/null; done
fi
rm -f /run/quarn-ssh-verify /run/quarn-ssh-before
rm -rf "$S"
qn_f2b_release
true
)sh";

// Undoes a port change while its rollback is still armed. Once that has been disarmed,
// qn_take_over finds neither the armed file nor the script, takes the rollback to have finished
// and answers "RESTORED|1" without restoring. Its status 2 means the timer's rollback has already
// done the work, which counts as success here; 1 means that it is not finished, and then nothing
// more is touched. qn_undo reloads sshd only after the files have passed qn_same. Its status is
// kept in rc because qn_disarm, which runs after a failed undo as well, would overwrite it.
const std::string_view kPortRestoreScript = R"sh(qn_take_over; rc=$?
[ $rc = 0 ] || { [ $rc = 2 ] && exit 0; exit 1; }
rm -f /run/quarn-ssh-verify
qn_undo; rc=$?
qn_disarm
exit $rc
)sh";

}  // namespace quarn::quick
