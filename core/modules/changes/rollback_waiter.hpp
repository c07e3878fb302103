#pragma once
// The one mechanism by which every change that can cut SSH (a guarded firewall change, an SSH login
// or port change) is undone without the desktop: a waiter that runs the change's restore script
// after its window, and a boot hook that runs every pending restore before sshd starts after a
// restart took the waiter. Each rollback names its own waiter and hook; the mechanism is this one.
#include <string_view>

namespace quarn::changes {

// Shell functions; they need `qc_live` (kLiveProcess).
// `qc_wait UNIT SECONDS SCRIPT PIDFILE DESCRIPTION`: runs `/bin/sh SCRIPT` after SECONDS on the
//   boot's clock: the init system's timer UNIT where systemd runs, else a waiter that is nobody's
//   child, leads a session of its own and carries no run's tag, so that no stop of the run that
//   armed it ends it; its id goes to PIDFILE, and its start time to PIDFILE.start. Fails with the
//   tool's words.
// `qc_waiter PIDFILE`: whether that waiter lives (its id, not ended, and started when it did).
// `qc_waiting UNIT PIDFILE`: whether the timer waits, its restore runs, or the waiter lives.
// `qc_kill PIDFILE`: ends the waiter's session; `qc_unwait UNIT PIDFILE` stops the timer, ends a
//   waiter that lives and removes its files.
extern const std::string_view kRollbackWaiter;

// Shell functions:
// `qc_hook NAME DESCRIPTION SCRIPT ARGUMENT SYSTEMD_AFTER OPENRC_AFTER`: at boot, before ssh or
//   sshd starts, `/bin/sh SCRIPT ARGUMENT` runs while SCRIPT exists: a systemd unit NAME-boot.service
//   (its files in place are enough for the next boot, so no daemon-reload), else an OpenRC service
//   NAME in the default runlevel; where neither runs, the waiter alone stands. Fails when its files
//   cannot be written.
// `qc_unhook NAME`: removes it.
extern const std::string_view kBootHook;

}  // namespace quarn::changes
