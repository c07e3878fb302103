#!/usr/bin/env bash
# The SSH login rules change through quarn-ipc on the isolated test host, with quarn-ipc killed
# while the proof over a new login waits (new logins are dropped): the rollback timer armed on
# the server restores the previous rules by itself, and leaves none of the flow's files behind.
# While it is armed a second quarn-ipc's login and port changes are refused and change nothing;
# after it has run, a change goes through. A port change undone while firewalld allows SSH at
# runtime only leaves new logins on the old port working.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import re
import signal
from ipc_driver import Checks, QuarnIpc, testhost_env, testhost_guest as guest, testhost_login_works as login_works

env = testhost_env()
host = env["QUARN_TESTHOST_SSH_HOST"]
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
poll = check.poll
RULES = "sshd -T | grep -E '^(passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort"
DROP_NEW = "iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP"
KEEP_OPEN = "iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"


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

# While the timer is armed, a second quarn-ipc's SSH changes are refused before they change
# anything: the rollback would undo them, and their backup would replace the one it restores.
q2 = QuarnIpc(os.path.join(os.environ["WORK"], "data2"))
sid2 = q2.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": int(env["QUARN_TESTHOST_SSH_PORT"]),
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]
KEPT = "md5sum /etc/ssh/quarn-sshd-backup.tar /etc/ssh/quarn-rollback.sh /etc/ssh/sshd_config; sshd -T | grep '^port '"
kept = guest(KEPT)
PENDING = "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration at "


def last_steps(op):
    return [e for e in q2.events("quick-steps") if e["op"] == op][-1]["steps"]


flow = q2.call("quick_ssh_login", timeout=120, id=sid2, passwordLogin=True, rootLogin="yes")["ok"]
steps = last_steps("sshLogin")
check("a second login rules change is refused in its first step", flow == {
    "ok": False, "summary": "Step 1 failed. Nothing was changed.", "newPort": None}
      and steps[0]["state"] == "failed" and steps[0]["detail"].startswith(PENDING)
      and steps[1]["state"] == "pending", (flow, steps[0]))
flow = q2.call("quick_ssh_port", timeout=120, id=sid2, port=2222)["ok"]
steps = last_steps("sshPort")
check("a port change is refused in its first step", flow["ok"] is False
      and flow["summary"] == "Step 1 failed. Nothing was changed."
      and steps[0]["detail"].startswith(PENDING), (flow, steps[0]))
check("the backup, the rollback script and the configuration are untouched", guest(KEPT) == kept, guest(KEPT))
check("the timer still waits", guest("systemctl is-active quarn-ssh-rollback.timer").strip() == "active")

FILES = "ls /etc/ssh/sshd_config.d/00-quarn.conf /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify /run/quarn-ssh-rollback.pid 2>/dev/null"
poll("the rollback timer fires and restores", lambda: guest(FILES) == "" and guest(RULES) == before, 200)
check("sshd runs with the previous rules", guest(RULES) == before, guest(RULES))
check("none of the flow's files is left, the backup is kept",
      guest(FILES + "; stat -c %a /etc/ssh/quarn-sshd-backup.tar") == "600\n", guest(FILES))
left = guest("systemctl list-timers --all --no-legend | grep -c quarn-ssh-rollback; systemctl is-active ssh")
check("the timer is gone and sshd is active", left == "0\nactive\n", left)

# Once the rollback has run, the same change goes through.
root = re.search(r"^permitrootlogin (\S+)$", before, re.M).group(1).replace("without-password", "prohibit-password")
flow = q2.call("quick_ssh_login", timeout=180, id=sid2, passwordLogin="passwordauthentication yes" in before, rootLogin=root)["ok"]
check("after the rollback a login rules change is kept", flow == {
    "ok": True, "summary": "The new login rules are active.", "newPort": None}, flow)


# A port change while firewalld allows SSH at runtime only, and something in front refuses the new
# port: the change is undone, and new logins on the old port still work (a reload on the way
# would have dropped the runtime-only allowance).
guest("systemctl start firewalld && firewall-cmd --permanent --zone=public --remove-service=ssh >/dev/null && "
      "nft add table inet qtest && nft add chain inet qtest input '{ type filter hook input priority -5; }' && "
      "nft add rule inet qtest input tcp dport 2222 reject with tcp reset")
check("logins work before the port change", login_works())
flow = q2.call("quick_ssh_port", timeout=240, id=sid2, port=2222)["ok"]
check("the port change fails at the new port's login and is undone", flow["ok"] is False
      and flow["summary"].startswith("Step 5 failed, so the old port was kept.")
      and flow["summary"].endswith("The previous sshd configuration was restored; the server still listens on its old port."), flow)
check("new logins on the old port still work", login_works())
zone = guest("firewall-cmd --zone=public --list-services; firewall-cmd --zone=public --list-ports; "
             "firewall-cmd --permanent --zone=public --list-ports")
check("ssh still allowed at runtime, 2222 gone from both configurations", "ssh" in zone.split() and "2222" not in zone, zone)
check("q2 ends cleanly", q2.close() == 0)
check.finish()
PY
