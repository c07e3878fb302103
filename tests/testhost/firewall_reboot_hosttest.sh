#!/usr/bin/env bash
# A firewall rollback survives a restart of the server, through quarn-ipc on the isolated test
# host (the default kind here; firewall_reboot_openrc_hosttest.sh runs this on the OpenRC kind).
# ufw is inactive with 22/tcp allowed; a DROP of TCP 22 from this machine's link address, put into
# ufw's before.rules, makes `enableUfw` lock new logins out and leave its rollback armed. Quarn's
# own restart is refused then; the guest restarts anyway, from inside:
# - within the window: the boot hook arms the restore again, it runs at its time, a new login
#   works and the watch says restored;
# - after the window (a long power cut, its end time moved back): the restore runs at boot
#   before sshd takes logins, so the first login after the boot already works;
# - without the boot hook (a server armed by an older Quarn): the watch says the restore never
#   ran, apart from "restored";
# and the boot hook goes with the last rollback folder.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import time
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest,
                        testhost_login_works, testhost_restart, ufw_drop_step, ufw_lockout_setup)

env = testhost_env()
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
check = Checks()
RB = "/var/lib/quarn/fw-rollback"
HOOK = ("/etc/init.d/quarn-fw-rollback" if openrc else
        "/etc/systemd/system/quarn-fw-rollback-boot.service "
        "/etc/systemd/system/multi-user.target.wants/quarn-fw-rollback-boot.service")
PENDING = "A rollback of an earlier firewall change is pending on this server until "


DROP = ufw_lockout_setup(env)

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def locked_out_change(case):
    """ufw off, the DROP in before.rules, then enableUfw: reverting, with the hook in place."""
    guest(f"ufw --force disable >/dev/null; cp -p /root/before.rules.orig /etc/ufw/before.rules; rm -rf {RB}; "
          f"{ufw_drop_step(DROP)}")
    reply = q.call("fw_apply", timeout=150, id=sid, op={"kind": "enableUfw"})["ok"]
    if not check(f"{case}: the change is reverting", reply["kind"] == "reverting", reply):
        check.finish()
    check(f"{case}: new logins are locked out", not testhost_login_works())
    hook = guest(f"ls {HOOK} /var/lib/quarn/fw-rollback-boot.sh 2>&1")
    check(f"{case}: the boot hook is in place", "No such file" not in hook, hook)
    return reply


def watch(reply):
    return q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=reply["rollbackId"],
                  deadline=reply["deadline"])["ok"]


# 1. A restart inside the window: Quarn refuses it, the guest restarts anyway, and the restore
# runs at its time.
reply = locked_out_change("within the window")
refused = q.call("quick_power", timeout=60, id=sid, mode="reboot", when={"kind": "now"})
check("Quarn's restart is refused while the rollback is armed", refused.get("error", "").startswith(PENDING), refused)
testhost_restart(check)
rid = reply["rollbackId"]
check("the restart came before the end of the window", time.time() < reply["deadline"] / 1000,
      reply["deadline"] / 1000 - time.time())
# (On the OpenRC kind ufw does not start at boot, so logins may work before the restore has run.)
check.poll("the restore runs after the restart", lambda: guest(f"cat {RB}/{rid}/fired 2>/dev/null").strip() != "",
           reply["deadline"] / 1000 + 30 - time.time())
check.poll("a new login works once the restore has run", testhost_login_works, 30)
check("ufw is inactive again", "Status: inactive" in guest("ufw status"))
seen = watch(reply)
check("the watch says restored", seen == {
    "kind": "reverted",
    "message": "The server restored the previous firewall state. Your change was undone."}, seen)
check("the watch removed the folder and the boot hook",
      guest(f"ls {RB}; ls {HOOK} /var/lib/quarn/fw-rollback-boot.sh 2>/dev/null").strip() == "")

# 2. A restart that outlasts the window: the restore runs at boot, before sshd takes logins.
reply = locked_out_change("past the window")
rid = reply["rollbackId"]
guest(f"echo $(( $(date +%s) - 1 )) > {RB}/{rid}/ends")
testhost_restart(check)
started = time.time()
while not testhost_login_works() and time.time() < started + 120:
    time.sleep(0.3)
check("the first login after the boot finds the restore done",
      guest(f"cat {RB}/{rid}/fired").strip() != "" and testhost_login_works())
seen = watch(reply)
check("the watch says restored", seen.get("kind") == "reverted", seen)

# 3. No boot hook (armed by an earlier Quarn): the restore never runs, and the watch says so.
reply = locked_out_change("without the hook")
rid = reply["rollbackId"]
guest(f"rm -f {HOOK} /var/lib/quarn/fw-rollback-boot.sh; cp -p /root/before.rules.orig /etc/ufw/before.rules; "
      f"iptables -D {DROP[3:]}")
testhost_restart(check)
check.poll("logins work after the restart (before.rules without the DROP)", testhost_login_works, 120)
seen = watch(reply)
check("the watch says the restore never ran", seen.get("kind") == "failed"
      and seen.get("message", "").startswith("The restore never ran"), seen)
check("the folder is gone, so no later boot restores it", guest(f"ls {RB}").strip() == "")

check("quarn-ipc ends cleanly", q.close() == 0)
guest("ufw --force disable >/dev/null; cp -p /root/before.rules.orig /etc/ufw/before.rules")
check.finish()
PY
