#!/usr/bin/env bash
# Guarded firewall changes that cut this machine off on purpose, through quarn-ipc on the isolated
# test host. ufw is inactive with 22/tcp allowed; a DROP of TCP 22 from this machine's link
# address, put into ufw's before.rules behind the analysis' back, makes `enableUfw` lock us out.
# What the guest does is watched through guest-exec, which does not use the cut link: the rollback
# is armed before the change, fires on time and restores ufw; a cancel after a passed check leaves
# no timer, no folder and no waiter behind; a failed arm changes nothing; while a rollback is
# pending no other change gets through, from any process, and its watch answers "undone" only when
# a new login works.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import time
from ipc_driver import (Checks, QuarnIpc, testhost_env, testhost_guest as guest, testhost_login_works as login_works,
                        ufw_drop_step, ufw_lockout_setup)

env = testhost_env()
link = env["QUARN_TESTHOST_LINK_ADDR"]
host = env["QUARN_TESTHOST_SSH_HOST"]
port = int(env["QUARN_TESTHOST_SSH_PORT"])
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
poll = check.poll
RB = "/var/lib/quarn/fw-rollback"


# Set-up once: 22/tcp allowed, ufw inactive, a copy of before.rules to start every case from.
DROP = ufw_lockout_setup(env)


def start_case(drop_where=None, extra=""):
    """Puts the guest back to the case's start: ufw off, the original before.rules, no rollback."""
    steps = ["ufw --force disable >/dev/null", "cp -p /root/before.rules.orig /etc/ufw/before.rules",
             f"rm -rf {RB}"]
    if extra:
        steps.append(extra)
    if drop_where:
        steps.append(ufw_drop_step(DROP, before=drop_where == "before"))
    guest("; ".join(steps))
    if drop_where:
        check(f"the DROP stands {drop_where} the ESTABLISHED accept",
              DROP in guest("cat /etc/ufw/before.rules"))


q = QuarnIpc(data)
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": port,
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


def progress(prefix):
    return lambda m: m.get("event") == "fw-progress" and m["payload"]["text"].startswith(prefix)


# 1. New logins cut, the session stays: the check fails and the server restores itself on time.
start_case("after")
request = q.send("fw_apply", id=sid, op={"kind": "enableUfw"})
q.wait(progress("Applying: Enable firewall"), timeout=60)
units = guest("systemctl list-timers --all --no-legend 'quarn-fw-rollback-*'")
check("the rollback timer is armed before the change runs", "quarn-fw-rollback-" in units, units)
modes = guest(f"stat -c '%a %U' {RB} {RB}/* {RB}/*/undo.sh")
check("parent, folder and undo.sh are root's, mode 700",
      modes.split("\n")[:3] == ["700 root"] * 3, modes)
reply = q.reply(request, timeout=120)["ok"]
if not check("the change is reverting with the probe's text",
      reply["kind"] == "reverting" and reply["title"] == "Enable firewall"
      and reply["reason"] == f"A new connection to {host}:{port} was refused or timed out."
      and len(reply["rollbackId"]) == 10, reply):
    check.finish()
deadline = reply["deadline"] / 1000
check("logins are back by the deadline + 10 s",
      poll("login after the rollback", login_works, deadline + 10 - time.time()))
check("ufw is inactive again", "Status: inactive" in guest("ufw status"))
watch = q.call("fw_rollback_watch", timeout=200, id=sid, rollbackId=reply["rollbackId"],
               deadline=reply["deadline"])["ok"]
check("the watch confirms the restore", watch == {
    "kind": "reverted",
    "message": "The server restored the previous firewall state. Your change was undone."}, watch)
check("the watch removed the folder", guest(f"ls {RB}").strip() == "")

# 2. The connection cut as well, and the desktop gone: the guest restores itself anyway. A new
# quarn-ipc, so that only this change's progress counts.
q.close()
q = QuarnIpc(data)
start_case("before")
request = q.send("fw_apply", id=sid, op={"kind": "enableUfw"})
applying = q.wait(progress("Applying: Enable firewall"), timeout=60)
started = time.time()
q.wait(progress("Checking that a new SSH connection"), timeout=90)
q.proc.kill()
q.proc.wait()
fired = poll("the guest restores by itself",
             lambda: guest(f"ls {RB}/*/fired 2>/dev/null").strip() != "", started + 70 - time.time())
check("fired within 70 s of the change", fired)
rollback_id = guest(f"ls {RB}").split()[0] if guest(f"ls {RB}").split() else ""
check("ufw is off again", "Status: inactive" in guest("ufw status"))
poll("logins are back", login_works, 15)
q = QuarnIpc(data)
watch = q.call("fw_rollback_watch", timeout=200, id=sid, rollbackId=rollback_id,
               deadline=int(started * 1000) + 60000)["ok"]
check("a new quarn-ipc's watch with that id says reverted", watch["kind"] == "reverted", watch)
check("and removes the folder", guest(f"ls {RB}").strip() == "")

# 3. Nothing cut: verified, and nothing left behind.
start_case()
reply = q.call("fw_apply", timeout=150, id=sid, op={"kind": "enableUfw"})["ok"]
check("verified with the check's text", reply == {
    "kind": "verified", "title": "Enable firewall",
    "message": f"Enable firewall: done. A brand-new SSH login to {host}:{port} succeeded. "
               "The automatic rollback was cancelled."}, reply)
check("ufw stays active", "Status: active" in guest("ufw status"))
check("no rollback timer left", "quarn-fw-rollback" not in
      guest("systemctl list-timers --all --no-legend; systemctl list-units --all --no-legend 'quarn-fw-*'"))
check("no rollback folder left", guest(f"ls {RB}").strip() == "")

# 4. Without systemd-run the waiter stands in, and the cancel ends it.
start_case(extra="mv /usr/bin/systemd-run /usr/bin/systemd-run.aside")
reply = q.call("fw_apply", timeout=150, id=sid, op={"kind": "enableUfw"})["ok"]
guest("mv /usr/bin/systemd-run.aside /usr/bin/systemd-run")
check("verified through the waiter", reply["kind"] == "verified", reply)
waiters = guest("pgrep -ax tail; pgrep -ax timeout")
check("no waiter process left", waiters.strip() == "", waiters)

# 5. The arm fails: nothing runs.
start_case(extra="mv /etc/ufw/user6.rules /root/user6.rules.aside")
reply = q.call("fw_apply", timeout=150, id=sid, op={"kind": "enableUfw"})["ok"]
guest("mv /root/user6.rules.aside /etc/ufw/user6.rules")
check("failed with the nothing-changed message", reply["kind"] == "failed"
      and reply["message"].startswith("Nothing was changed: the automatic rollback could not be scheduled. "), reply)
check("ufw still inactive", "Status: inactive" in guest("ufw status"))
check("no folder left by the failed arm", guest(f"ls {RB}").strip() == "")

# 6. A second change while the first one's rollback is pending (the guest's state is the locked-out
# one, so a restore armed now would bring the lock-out back after the first restore). This
# process refuses it from its own record; a second quarn-ipc, once the link lets it log in again,
# is refused by the server; the SSH port change too; after the restore a change is accepted. The
# first restore's watch says "undone" only when a brand-new login works.
PENDING = "A rollback of an earlier firewall change is pending on this server until "
PENDING_END = " s). No other firewall change can be made before it has run."
start_case("after")
first = q.call("fw_apply", timeout=150, id=sid, op={"kind": "enableUfw"})["ok"]
if not check("the first change is reverting", first["kind"] == "reverting", first):
    check.finish()
r1 = first["rollbackId"]
second = q.call("fw_apply", timeout=60, id=sid, op={"kind": "reloadUfw"})
check("the same process refuses a second change at once", "error" in second and
      second["error"].startswith(PENDING) and second["error"].endswith(PENDING_END), second)
check("only the first rollback folder exists", guest(f"ls {RB}").split() == [r1], guest(f"ls {RB}"))

# New logins work again while the first rollback still waits (ufw stays active): a second
# quarn-ipc with a library of its own.
guest(f"iptables -D ufw-before-input -p tcp -s {link} --dport 22 -j DROP")
poll("logins work while the rollback waits", login_works, 10)
q2 = QuarnIpc(os.path.join(os.environ["WORK"], "data2"))
sid2 = q2.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": port,
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]
before = guest("ufw status; ls /etc/ufw; md5sum /etc/ufw/user.rules")
for op, title in (({"kind": "reloadUfw"}, "Reload firewall"),
                  ({"kind": "allowPort", "port": 8080, "label": "Web"}, "Allow Web (port 8080)")):
    reply = q2.call("fw_apply", timeout=150, id=sid2, op=op)
    reply = reply.get("ok", reply)
    check(f"the server refuses {op['kind']} from a second process", reply.get("kind") == "failed"
          and reply.get("title") == title and reply.get("message", "").startswith(PENDING)
          and reply["message"].endswith(PENDING_END), reply)
check("nothing changed on the server", guest("ufw status; ls /etc/ufw; md5sum /etc/ufw/user.rules") == before)
check("still only the first rollback folder", guest(f"ls {RB}").split() == [r1], guest(f"ls {RB}"))
sshd_ports = "sshd -T | grep '^port '"
ports_before = guest(sshd_ports)
flow = q2.call("quick_ssh_port", timeout=150, id=sid2, port=2222)["ok"]
steps = [e for e in q2.events("quick-steps") if e["op"] == "sshPort"][-1]["steps"]
check("the SSH port change is refused in its first step", flow["ok"] is False
      and flow["summary"] == "Step 1 failed. Nothing was changed." and steps[0]["state"] == "failed"
      and steps[0]["detail"].startswith(PENDING), (flow, steps[0]))
check("sshd kept its port", guest(sshd_ports) == ports_before, guest(sshd_ports))

poll("the first rollback fires", lambda: guest(f"ls {RB}/{r1}/fired 2>/dev/null").strip() != "",
             first["deadline"] / 1000 + 15 - time.time())
check("ufw is back to inactive", "Status: inactive" in guest("ufw status"))
# New logins refused again by hand, the established session kept: the watch must not call the
# change undone.
CUT = f"INPUT -s {link} -p tcp --dport 22 -m conntrack --ctstate NEW -j REJECT --reject-with tcp-reset"
guest(f"iptables -I {CUT}")
watch = q.call("fw_rollback_watch", timeout=200, id=sid, rollbackId=r1, deadline=0)["ok"]
check("with new logins refused, the watch says so instead of undone", watch.get("kind") == "failed"
      and watch.get("title") == "Rollback"
      and watch.get("message", "").startswith(f"The server restored the previous firewall state, but a brand-new SSH login to {host}:{port} still fails (")
      and watch["message"].endswith("so new SSH logins are still locked out. The existing connection works: keep it open and allow SSH in the firewall before you close it."), watch)
guest(f"iptables -D {CUT}")
reply = q2.call("fw_apply", timeout=150, id=sid2, op={"kind": "reloadUfw"})["ok"]
check("after the restore a change is accepted", reply["kind"] == "done", reply)
check("q2 ends cleanly", q2.close() == 0)

start_case()
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
