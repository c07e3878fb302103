#!/usr/bin/env bash
# firewalld changes through `fw_apply` on the isolated test host: a port added to the connection's
# zone reaches a listener in the guest, removing ssh from that zone is refused, a guarded reload,
# disable, and an enable that cuts this machine off through a source binding the analysis does
# not read: it reverts, leaving firewalld stopped and disabled, and fail2ban (PartOf firewalld)
# stopped with it.
set -euo pipefail
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] ||
  "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import socket
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
link = env["QUARN_TESTHOST_LINK_ADDR"]
host = env["QUARN_TESTHOST_SSH_HOST"]
port = int(env["QUARN_TESTHOST_SSH_PORT"])
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
LQ, RQ = "\u201c", "\u201d"


def guest(script):
    done = subprocess.run(
        [os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/guest-exec"),
         os.environ["QUARN_TEST_ENV_DIR"], "sh", "-c", script], capture_output=True, text=True)
    return done.stdout


def reachable(p):
    try:
        with socket.create_connection((host, p), timeout=3):
            return True
    except OSError:
        return False


def poll(condition, seconds):
    end = time.time() + seconds
    while time.time() < end and not condition():
        time.sleep(0.5)
    return condition()


guest("systemctl start firewalld && systemctl start fail2ban")
guest("nohup setsid python3 -m http.server 8080 >/dev/null 2>&1 &")
check("the guest's listener is up", poll(lambda: "8080" in guest("ss -Htln 'sport = :8080'"), 20))
check("firewalld rejects 8080 at first", not reachable(8080))

q = QuarnIpc(data)
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": port,
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


def apply(op, timeout=150):
    reply = q.call("fw_apply", timeout=timeout, id=sid, op=op)
    return reply.get("ok", reply)


view = q.call("fw_load", id=sid)["ok"]
check("the view is firewalld's, connection in public", view["backend"] == "firewalld" and view["sessionZone"] == "public", view["sessionZone"])
reply = apply({"kind": "firewalldAdd", "zone": "public", "item": {"kind": "port", "value": "8080/tcp"}})
check("adding 8080/tcp is done", reply["kind"] == "done" and reply["title"] == "Add port 8080/tcp to public", reply)
check("the listener is reachable now", poll(lambda: reachable(8080), 10))
check("and it is permanent", "8080/tcp" in guest("firewall-cmd --permanent --zone=public --list-ports"))

reply = apply({"kind": "firewalldRemove", "zone": "public", "item": {"kind": "service", "value": "ssh"}})
check("removing ssh from the connection's zone is refused", reply == {
    "kind": "lockout", "title": "Removing this would lock you out",
    "reason": f"Zone {LQ}public{RQ} handles this connection, and without service ssh nothing in it allows SSH on TCP port 22."}, reply)
check("ssh is still there", "ssh" in guest("firewall-cmd --zone=public --list-services"))
check("an unknown zone is refused", q.call("fw_apply", id=sid, op={"kind": "firewalldAdd", "zone": "Public", "item": {"kind": "service", "value": "ssh"}}).get("error")
      == f"firewalld has no zone {LQ}Public{RQ}.")

reply = apply({"kind": "firewalldReload"})
check("reload is verified", reply["kind"] == "verified" and reply["title"] == "Reload firewalld", reply)

reply = apply({"kind": "firewalldDisable"})
check("disable is done", reply["kind"] == "done", reply)
check("firewalld stopped and disabled", guest("systemctl is-active firewalld; systemctl is-enabled firewalld").split() == ["inactive", "disabled"])
guest("systemctl start fail2ban")

# This machine's address bound offline to the drop zone: the enable cuts new logins.
guest(f"firewall-offline-cmd --zone=drop --add-source={link}/32 >/dev/null")
reply = apply({"kind": "firewalldEnable"}, timeout=200)
check("the enable is reverting", reply["kind"] == "reverting" and reply["title"] == "Enable firewalld"
      and reply["reason"] == f"A new connection to {host}:{port} was refused or timed out.", reply)
if reply["kind"] == "reverting":
    watch = q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=reply["rollbackId"], deadline=reply["deadline"])["ok"]
    check("the watch sees it reverted", watch["kind"] == "reverted", watch)
states = guest("systemctl is-active firewalld; systemctl is-enabled firewalld; systemctl is-active fail2ban").split()
check("firewalld stopped and disabled again, fail2ban with it", states == ["inactive", "disabled", "inactive"], states)
check("the saved configuration is back whole", "drop" in guest("ls /etc/firewalld/zones") and
      guest("test -f /etc/firewalld/firewalld.conf && echo ok").strip() == "ok")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
