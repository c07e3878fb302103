#!/usr/bin/env bash
# firewalld changes through `fw_apply` on the isolated test host: a port added to the connection's
# zone reaches a listener in the guest, removing ssh from that zone is refused, a guarded reload,
# disable, and an enable that cuts this machine off through a source binding the analysis does
# not read: it reverts, leaving firewalld stopped and disabled, and fail2ban (PartOf firewalld)
# stopped with it. With SSH allowed at runtime only, changes that reload are refused, and the way
# out is its own change; a guarded reload that loses SSH is restored with the running
# configuration, so that new logins work again.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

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


def login_works():
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-o", "ConnectTimeout=3", "-p", str(port), "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + host, "true"], capture_output=True)
    return done.returncode == 0


# SSH allowed in public at runtime only (ssh taken out of the saved zone after the start): every
# change that reloads is judged on what the reload puts in force.
RB = "/var/lib/quarn/fw-rollback"
guest(f"firewall-offline-cmd --zone=drop --remove-source={link}/32 >/dev/null; systemctl start firewalld; "
      "firewall-cmd --permanent --zone=public --remove-service=ssh >/dev/null")
view = q.call("fw_load", id=sid)["ok"]
check("the view knows SSH is allowed only until a reload", view["firewalldSshAllowed"] is True
      and view["firewalldSshPermanent"] is False, (view["firewalldSshAllowed"], view["firewalldSshPermanent"]))
RUNTIME_ONLY = ("SSH on TCP port 22 is allowed only in the running configuration: the reload{} puts the "
                f"permanent configuration in force, and there zone {LQ}public{RQ} does not allow it, so new SSH logins would be refused.")
reply = apply({"kind": "firewalldAdd", "zone": "public", "item": {"kind": "port", "value": "8081/tcp"}})
check("adding a port is refused with the lock-out sentence", reply == {
    "kind": "lockout", "title": "Adding this would lock you out",
    "reason": RUNTIME_ONLY.format(" that makes this change permanent")}, reply)
reply = apply({"kind": "firewalldReload"})
check("so is a reload", reply == {"kind": "lockout", "title": "Reloading would lock you out",
                                  "reason": RUNTIME_ONLY.format("")}, reply)
reply = apply({"kind": "firewalldEnable"})
check("so is an enable, which names the reload and offers to make SSH permanent", reply == {
    "kind": "lockout", "title": "Enabling firewalld now would lock you out",
    "reason": "firewalld already runs, and enabling it reloads it. " + RUNTIME_ONLY.format("") + " Make SSH permanent first.",
    "offer": "firewalldAllowSsh"}, reply)
check("nothing was reloaded: new logins still work", login_works())
check("and 8081 is nowhere", "8081" not in guest("firewall-cmd --list-ports; firewall-cmd --permanent --list-ports"))
reply = apply({"kind": "firewalldAllowSsh"})
check("making SSH permanent is its own change", reply["kind"] == "done", reply)
check("ssh is in the saved zone now", "ssh" in guest("firewall-cmd --permanent --zone=public --list-services").split())
check("the view is content", q.call("fw_load", id=sid)["ok"]["firewalldSshPermanent"] is True)

# SSH let in at runtime by a rich rule only, which the analysis does not read: the reload is
# guarded, loses SSH, and the restore brings back what was live, the rich rule included.
RICH = f'rule family="ipv4" source address="{link}" service name="ssh" accept'
guest(f"firewall-cmd --zone=public --add-rich-rule='{RICH}' >/dev/null && "
      "firewall-cmd --permanent --zone=public --remove-service=ssh >/dev/null && "
      "firewall-cmd --zone=public --remove-service=ssh >/dev/null")
check("logins work through the rich rule", login_works())
reply = apply({"kind": "firewalldReload"}, timeout=200)
check("the reload is guarded and reverting", reply["kind"] == "reverting"
      and reply["reason"] == f"A new connection to {host}:{port} was refused or timed out.", reply)
if reply["kind"] == "reverting":
    check("the server restores on time", poll(lambda: guest(f"ls {RB}/{reply['rollbackId']}/fired 2>/dev/null").strip() != "",
                                             reply["deadline"] / 1000 + 15 - time.time()))
    check("after the restore new logins work again", poll(login_works, 10))
    check("the runtime-only rich rule is back", RICH in guest("firewall-cmd --zone=public --list-rich-rules"))
    check("the saved zone is as it was", "ssh" not in guest("firewall-cmd --permanent --zone=public --list-services").split()
          and guest("firewall-cmd --permanent --zone=public --list-rich-rules").strip() == "")
    watch = q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=reply["rollbackId"], deadline=reply["deadline"])["ok"]
    check("the watch says undone, as a new login works", watch == {
        "kind": "reverted", "message": "The server restored the previous firewall state. Your change was undone."}, watch)

status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
