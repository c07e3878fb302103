/*
 * Two shell snippets that a rollback's script includes: one arms, checks and ends a delayed
 * restore, the other installs and removes its boot hook. Without systemd, `qc_wait` stores the
 * waiter's process id and start time in two files, and `qc_waiter` hands both to `qc_live`.
 * `qc_started` cuts the stat line after its last ") " because a process name may hold spaces;
 * field 22 is then field 20. The `exec` keeps the id while the restore runs. `qc_unwait` tests
 * that id before it kills, and removes the files last.
 */
#include "core/modules/changes/rollback_waiter.hpp"

namespace quarn::changes {

// The waiter's `timeout … tail` sleeps on the boot's clock, which no step of the wall clock moves.
const std::string_view kRollbackWaiter = R"sh(qc_started() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
qc_wait() {
  if command -v systemd-run >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    systemd-run --quiet --on-active="$2" --timer-property=AccuracySec=1s --unit="$1" --description="$5" /bin/sh "$3"
  else
    ( unset QUARN_RUN_TAG
      setsid sh -c "timeout $2 tail -f /dev/null; exec /bin/sh '$3'" >/dev/null 2>&1 </dev/null &
      echo $! > "$4" && qc_started $! > "$4.start" )
  fi
}
qc_waiter() { [ -f "$1" ] && qc_live "$(cat "$1" 2>/dev/null)" "$(cat "$1.start" 2>/dev/null)"; }
qc_waiting() {
  systemctl is-active --quiet "$1.timer" 2>/dev/null || systemctl is-active --quiet "$1.service" 2>/dev/null || qc_waiter "$2"
}
qc_kill() {
  p=$(cat "$1" 2>/dev/null) || return 0
  kill "$p" 2>/dev/null; kill -- -"$p" 2>/dev/null; pkill -s "$p" 2>/dev/null
  return 0
}
qc_unwait() {
  systemctl stop "$1.timer" >/dev/null 2>&1
  if qc_waiter "$2"; then qc_kill "$2"; fi
  rm -f "$2" "$2.start"
}
)sh";

// The symlink into multi-user.target.wants is what enables the unit. Both variants test for the
// script at boot, so a hook left behind after its script is gone does nothing. `${4:+ $4}` adds
// the argument only when it is not empty. The status of `rc-update add` is dropped, so only a
// failed file write or chmod fails the OpenRC branch.
const std::string_view kBootHook = R"sh(qc_hook() {
  if [ -d /run/systemd/system ] && [ -d /etc/systemd/system ]; then
    printf '%s\n' "[Unit]" "Description=$2" "After=$5" "Before=ssh.service sshd.service ssh.socket sshd.socket" \
      "ConditionPathExists=$3" "[Service]" "Type=oneshot" "ExecStart=/bin/sh $3${4:+ $4}" "[Install]" \
      "WantedBy=multi-user.target" > "/etc/systemd/system/$1-boot.service" || return 1
    mkdir -p /etc/systemd/system/multi-user.target.wants &&
      ln -sf "/etc/systemd/system/$1-boot.service" "/etc/systemd/system/multi-user.target.wants/$1-boot.service"
  elif command -v rc-update >/dev/null 2>&1 && [ -d /etc/init.d ]; then
    r=$(command -v openrc-run 2>/dev/null || echo /sbin/openrc-run)
    printf '%s\n' "#!$r" "description=\"$2\"" "depend() { after $6; before sshd ssh; }" \
      "start() { [ ! -f $3 ] || /bin/sh $3${4:+ $4}; }" > "/etc/init.d/$1" &&
      chmod 755 "/etc/init.d/$1" && { rc-update add "$1" default >/dev/null 2>&1; true; }
  fi
}
qc_unhook() {
  rm -f "/etc/systemd/system/multi-user.target.wants/$1-boot.service" "/etc/systemd/system/$1-boot.service"
  if [ -f "/etc/init.d/$1" ]; then
    rc-update del "$1" default >/dev/null 2>&1
    rm -f "/etc/init.d/$1"
  fi
  return 0
}
)sh";

}  // namespace quarn::changes
