#!/usr/bin/env bash
# The SSH login rules change through quarn-ipc on the isolated test host, with quarn-ipc killed
# while the proof over a new login waits (new logins are dropped): the rollback timer armed on
# the server restores the previous rules by itself, and leaves none of the flow's files behind.
set -euo pipefail
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] ||
  "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import signal
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
host = env["QUARN_TESTHOST_SSH_HOST"]
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
RULES = "sshd -T | grep -E '^(passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort"
DROP_NEW = "iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP"
KEEP_OPEN = "iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"


def guest(script):
    """Runs a script in the guest without the network link (new logins are dropped); its output."""
    done = subprocess.run(
        [os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/guest-exec"),
         os.environ["QUARN_TEST_ENV_DIR"], "sh", "-c", script], capture_output=True, text=True)
    return done.stdout


def poll(what, condition, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(1)
    return check(what, False, f"not within {seconds} s")


before = guest(RULES)
check("the rules are read", "permitrootlogin" in before, before)
# Connection tracking before any session opens, so that the pooled one outlives the drop below.
guest(KEEP_OPEN)

q = QuarnIpc(data)
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": int(env["QUARN_TESTHOST_SSH_PORT"]),
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]
check("the pooled session reads the state", "ok" in q.call("quick_state", id=sid, timeout=120))
guest(DROP_NEW)

q.send("quick_ssh_login", id=sid, passwordLogin=True, rootLogin="no")


def proof_running(message):
    if message.get("event") != "quick-steps" or message["payload"]["op"] != "sshLogin":
        return False
    return [s["state"] for s in message["payload"]["steps"]] == ["done", "done", "done", "running", "pending"]


q.wait(proof_running, timeout=120)
during = guest(RULES + "; cat /etc/ssh/sshd_config.d/00-quarn.conf; systemctl is-active quarn-ssh-rollback.timer")
check("the new rules are live while the proof waits", "permitrootlogin no\n" in during
      and "PermitRootLogin no\n" in during and during.endswith("active\n"), during)

# The application goes away in the middle of the proof; nothing on this side cleans up.
os.kill(q.proc.pid, signal.SIGKILL)
q.proc.wait(timeout=30)
guest("iptables -D INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP; "
      "iptables -D INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT")

FILES = "ls /etc/ssh/sshd_config.d/00-quarn.conf /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify /run/quarn-ssh-rollback.pid 2>/dev/null"
poll("the rollback timer fires and restores", lambda: guest(FILES) == "" and guest(RULES) == before, 200)
check("sshd runs with the previous rules", guest(RULES) == before, guest(RULES))
check("none of the flow's files is left, the backup is kept",
      guest(FILES + "; stat -c %a /etc/ssh/quarn-sshd-backup.tar") == "600\n", guest(FILES))
left = guest("systemctl list-timers --all --no-legend | grep -c quarn-ssh-rollback; systemctl is-active ssh")
check("the timer is gone and sshd is active", left == "0\nactive\n", left)
check.finish()
PY
