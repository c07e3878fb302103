#!/usr/bin/env bash
# The rollbacks of the changes that can cut SSH against what a server can be in, through quarn-ipc
# on the isolated test host (the default kind here; ssh_change_rollbacks_openrc_hosttest.sh runs
# the same on the OpenRC and BusyBox kind). Each case ends with a new login working within the
# rollback's window, the configuration as before (or as proved) and nothing of the change left:
# - the clock a day ahead (a `date` that says so in place of the guest's) during a port change whose
#   new port is dropped: the change still holds the server, so a second data folder's firewall
#   and login changes are refused, and the port change is undone;
# - the login change "root login: no", locked out (new logins dropped during its proof), the
#   desktop killed, and /etc/ssh then full (a small tmpfs, blocks and inodes): the server's own
#   rollback still puts the previous rules back, by renames, and root logs in again;
# - the login change's arm stopped by its time limit (a fail2ban-client that hangs when asked for
#   its ignore list): "Nothing was changed." and nothing of it is left, no waiter, script, copy or
#   boot hook; a port change made after it goes through and keeps its port across a restart.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import signal
import time
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest,
                        testhost_login_works, testhost_restart)
from rollback_matrix import CLOCK_BACK, clock_step

env = testhost_env()
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
check = Checks()
RULES = "sshd -T | grep -E '^(port|passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort"
HOOK = ("/etc/init.d/quarn-ssh-rollback" if openrc else
        "/etc/systemd/system/quarn-ssh-rollback-boot.service "
        "/etc/systemd/system/multi-user.target.wants/quarn-ssh-rollback-boot.service")
LEFT = ("ls -d /etc/ssh/sshd_config.d/00-quarn.conf /etc/ssh/quarn-rollback.sh /etc/ssh/quarn-rollback.sh.new "
        f"/etc/ssh/quarn-rollback.d /run/quarn-ssh-rollback.* /run/quarn-ssh-verify /run/quarn-ssh-f2b {HOOK} 2>/dev/null; "
        "pgrep -f 'timeout 12[0] tail' 2>/dev/null; "
        "systemctl list-units --all --no-legend 'quarn-ssh-rollback*' 2>/dev/null | grep -v boot; true")
KEEP_OPEN = "iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"
DROP_NEW = "iptables -{} INPUT -p tcp --dport {} -m conntrack --ctstate NEW -j DROP"



def steps_of(q, op):
    return [e for e in q.events("quick-steps") if e["op"] == op][-1]["steps"]


def settled(what, before, port=None):
    # A waiter that was ended may take a moment to go (BusyBox's timeout ends its own watchdog).
    if not check.poll(f"{what}: nothing of the change is left", lambda: guest(LEFT).strip() == "", 10):
        print(f"  left: {guest(LEFT)!r}", flush=True)
    check(f"{what}: sshd -T shows the settings from before", guest(RULES) == before, (guest(RULES), before))
    check(f"{what}: a new login works", testhost_login_works(port))


before = guest(RULES)
check("the rules are read", "permitrootlogin" in before and "port 22\n" in before, before)
# Connection tracking before any session opens, so that the pooled ones outlive the drops below.
guest(KEEP_OPEN)
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)
check("the pooled session reads the state", "ok" in q.call("quick_state", id=sid, timeout=120))
q2 = QuarnIpc(os.path.join(os.environ["WORK"], "data2"))
sid2 = save_testhost_server(q2)

# 1. The clock a day ahead while a port change holds the server.
guest(DROP_NEW.format("A", 2223))
request = q.send("quick_ssh_port", id=sid, port=2223)
q.wait(lambda m: m.get("event") == "quick-steps" and m["payload"]["op"] == "sshPort"
       and m["payload"]["steps"][4]["state"] == "running", timeout=120)
guest(clock_step(86400))
now = guest("PATH=/usr/sbin:/usr/bin:/sbin:/bin date +%s")
check("the wall clock reads a day ahead on every PATH", int(now or 0) > time.time() + 86000, now)
state = q2.call("quick_state", id=sid2, timeout=120).get("ok", {}).get("state", {})
check("the session's scripts read it a day ahead too",
      time.strftime("%Y-%m-%d", time.gmtime(time.time() + 86400)) in str(state.get("serverTime"))
      or time.strftime("%Y-%m-%d", time.localtime(time.time() + 86400)) in str(state.get("serverTime")), state.get("serverTime"))
# The port change holds the server by its armed rollback, which is what the server names.
HELD = "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration at "
fw = q2.call("fw_apply", timeout=150, id=sid2, op={"kind": "allowPort", "port": 8080, "label": "Web"})
check("clock ahead: a firewall change is refused while the port change holds the server",
      fw.get("ok", {}).get("kind") == "failed" and fw["ok"]["message"].startswith(HELD), fw)
flow = q2.call("quick_ssh_login", timeout=120, id=sid2, passwordLogin=True, rootLogin="yes")["ok"]
check("clock ahead: a login change is refused in its first step",
      flow["summary"] == "Step 1 failed. Nothing was changed." and steps_of(q2, "sshLogin")[0]["detail"].startswith(HELD),
      (flow, steps_of(q2, "sshLogin")[0]))
flow = q.reply(request, timeout=240)["ok"]
guest(CLOCK_BACK + DROP_NEW.format("D", 2223))
check("clock ahead: the port change is undone", flow["ok"] is False
      and flow["summary"].startswith("Step 5 failed, so the old port was kept.")
      and flow["summary"].endswith("The previous sshd configuration was restored; the server still listens on its old port."), flow)
check("clock ahead: port 8080 was never allowed", "8080" not in guest("ufw status 2>/dev/null"))
settled("clock ahead", before)

# 2. Root login turned off, locked out, the desktop killed, and /etc/ssh full before the restore.
root = save_testhost_server(q, name="root", user=env["QUARN_TESTHOST_ROOT_USER"])
guest("cp -a /etc/ssh /root/ssh.orig && mount -t tmpfs -o size=1m,nr_inodes=200,mode=755 quarn-ssh /etc/ssh && "
      "cp -a /root/ssh.orig/. /etc/ssh/")
guest(DROP_NEW.format("A", 22))
q.send("quick_ssh_login", id=sid, passwordLogin=True, rootLogin="no")
q.wait(lambda m: m.get("event") == "quick-steps" and m["payload"]["op"] == "sshLogin"
       and m["payload"]["steps"][3]["state"] == "running", timeout=120)
armed = time.time()
check("root login is off while the proof waits", "permitrootlogin no\n" in guest(RULES), guest(RULES))
os.kill(q.proc.pid, signal.SIGKILL)
q.proc.wait(timeout=30)
guest(DROP_NEW.format("D", 22) + "; dd if=/dev/zero of=/etc/ssh/fill bs=4k 2>/dev/null; "
      "i=0; while touch /etc/ssh/f$i 2>/dev/null; do i=$((i+1)); done")
full = guest("touch /etc/ssh/probe 2>&1; mkdir /etc/ssh/probe.d 2>&1; true")
check("/etc/ssh is full (no file, no folder can be made)", full.count("No space left on device") == 2, full)
check("root cannot log in meanwhile", not testhost_login_works())
# When the login that worked was tried: on a loaded machine a login itself may take many seconds.
tried = []
def root_logs_in():
    tried.append(time.time())
    return testhost_login_works()
check.poll("full /etc/ssh: root logs in again within the window", root_logs_in, armed + 120 + 15 - time.time())
check("full /etc/ssh: within the window plus a few seconds", tried[-1] - armed <= 140, tried[-1] - armed)
guest("rm -f /etc/ssh/fill /etc/ssh/f[0-9]*")
settled("full /etc/ssh", before)
guest("umount /etc/ssh")
check("the real /etc/ssh was never touched", guest(RULES) == before, guest(RULES))

# 3. The login change's arm stopped by its time limit; then a port change, kept across a restart.
guest("printf '#!/bin/sh\\ncase \"$*\" in \"status sshd\") exit 0;; \"get sshd ignoreip\") exec sleep 600;; esac\\nexit 0\\n' "
      "> /usr/local/bin/fail2ban-client && chmod 755 /usr/local/bin/fail2ban-client")
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
flow = q.call("quick_ssh_login", timeout=240, id=root, passwordLogin=True, rootLogin="yes")["ok"]
check("stopped arm: step 2 failed and nothing was changed",
      flow == {"ok": False, "summary": "Step 2 failed. Nothing was changed.", "newPort": None}, flow)
guest("rm -f /usr/local/bin/fail2ban-client")
settled("stopped arm", before)
flow = q.call("quick_ssh_port", timeout=240, id=root, port=2222)["ok"]
check("after it a port change goes through", flow.get("ok") is True and flow.get("newPort") == 2222, flow)
if not check.poll("nothing of it waits to undo it", lambda: guest(LEFT).strip() == "", 10):
    print(f"  left: {guest(LEFT)!r}", flush=True)
testhost_restart(check)
check.poll("after the restart a login works on the new port", lambda: testhost_login_works(2222), 120)
check("sshd -T shows the new port after the restart", "port 2222\n" in guest(RULES), guest(RULES))
check("q ends cleanly", q.close() == 0)
check("q2 ends cleanly", q2.close() == 0)
check.finish()
PY
