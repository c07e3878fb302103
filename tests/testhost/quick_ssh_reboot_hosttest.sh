#!/usr/bin/env bash
# The SSH login rules change survives a restart of the server in the middle of its proof, through
# quarn-ipc on the isolated test host (the default kind here; quick_ssh_reboot_openrc_hosttest.sh
# runs this on the OpenRC kind): root login turned off, new logins dropped while the proof waits,
# quarn-ipc killed, and the guest restarted before the server's own timer fires, which takes the
# timer with it. The boot hook puts the previous configuration back before sshd starts: after the
# boot root logs in again, sshd -T shows the settings from before, and nothing of the change or
# its hook is left.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import signal
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest,
                        testhost_login_works, testhost_restart)

env = testhost_env()
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
check = Checks()
RULES = "sshd -T | grep -E '^(port|passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort"
HOOK = ("/etc/init.d/quarn-ssh-rollback" if openrc else
        "/etc/systemd/system/quarn-ssh-rollback-boot.service "
        "/etc/systemd/system/multi-user.target.wants/quarn-ssh-rollback-boot.service")
LEFT = f"ls /etc/ssh/sshd_config.d/00-quarn.conf /etc/ssh/quarn-rollback.sh {HOOK} 2>/dev/null; true"
DROP_NEW = "iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP"
KEEP_OPEN = "iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"


before = guest(RULES)
check("the rules are read", "permitrootlogin" in before and "permitrootlogin no\n" not in before, before)
check("root logs in before the change", testhost_login_works())
# Connection tracking before any session opens, so that the pooled one outlives the drop below.
guest(KEEP_OPEN)
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)
check("the pooled session reads the state", "ok" in q.call("quick_state", id=sid, timeout=120))
guest(DROP_NEW)
q.send("quick_ssh_login", id=sid, passwordLogin=True, rootLogin="no")
# The proof (step 4) waits on a new login that the drop holds back.
q.wait(lambda m: m.get("event") == "quick-steps" and m["payload"]["op"] == "sshLogin"
       and m["payload"]["steps"][3]["state"] == "running", timeout=120)
check("the new rules are live while the proof waits", "permitrootlogin no\n" in guest(RULES), guest(RULES))
check("the boot hook is in place", all(guest(f"ls {path} 2>/dev/null").strip() for path in HOOK.split()),
      guest(LEFT))
# The application goes away in the middle of the proof, and the server restarts before its timer.
os.kill(q.proc.pid, signal.SIGKILL)
q.proc.wait(timeout=30)
guest("iptables -D INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP; "
      "iptables -D INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT")
check("the timer has not fired yet", guest("ls /etc/ssh/quarn-rollback.sh 2>/dev/null").strip() != "")
testhost_restart(check)

check.poll("root logs in again after the boot", testhost_login_works, 120)
check("sshd -T shows the settings from before", guest(RULES) == before, (guest(RULES), before))
check("nothing of the change or its hook is left", guest(LEFT) == "", guest(LEFT))
q2 = QuarnIpc(os.path.join(os.environ["WORK"], "data2"))
sid2 = save_testhost_server(q2)
again = q2.call("quick_ssh_login", timeout=180, id=sid2, passwordLogin="passwordauthentication yes" in before,
                rootLogin="no")["ok"]
check("nothing counts as pending: the same change goes through now", again.get("ok") is True, again)
check("and its hook went with it", guest(LEFT) == "/etc/ssh/sshd_config.d/00-quarn.conf\n", guest(LEFT))
check("q2 ends cleanly", q2.close() == 0)
check.finish()
PY
