#!/usr/bin/env bash
# What BusyBox's tools and sysvinit's shutdown answer, read as what they did, on the OpenRC and
# BusyBox kind of test host: the SSH port change's check that the port is free without ss (BusyBox's
# netstat, which has no -p) refuses a port nginx listens on and changes nothing, and a check that
# cannot run stops the change with its tool's words; the system report prints its Disks table once
# however BusyBox's df exits; a shutdown started with a message is shown at its own time, not at a
# time or a "now" in the message.
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "root", env["QUARN_TESTHOST_ROOT_USER"], {})


def first_step():
    steps = [m["payload"]["steps"] for m in q.seen
             if m.get("event") == "quick-steps" and m["payload"].get("op") == "sshPort"]
    return steps[-1][0] if steps else {}


PORT = "/usr/sbin/sshd -T | grep '^port '; ls /etc/ssh/sshd_config.d/00-quarn.conf /etc/ssh/quarn-rollback.sh 2>/dev/null || true"

# ss is put aside, so the check reads BusyBox's netstat, first on the PATH.
ss = root("command -v ss").strip()
root(f"mv {ss} {ss}.aside")
before = root(PORT)
flow = q.call("quick_ssh_port", timeout=240, id=sid, port=80).get("ok", {})
check("a port nginx listens on is refused at the check, nothing changed",
      flow.get("ok") is False and flow.get("summary", "").startswith("Step 1 failed")
      and first_step().get("detail", "").startswith("Port 80 is already in use:"), (flow, first_step()))
check("sshd keeps its port", root(PORT) == before == "port 22\n", root(PORT))
root("printf '#!/bin/sh\\necho \"netstat: refused by this test\" >&2\\nexit 1\\n' > /usr/local/sbin/netstat.stub; "
     "chmod 755 /usr/local/sbin/netstat.stub; mv /opt/busybox/bin/netstat /opt/busybox/bin/netstat.aside; "
     "cp /usr/local/sbin/netstat.stub /opt/busybox/bin/netstat")
flow = q.call("quick_ssh_port", timeout=240, id=sid, port=2345).get("ok", {})
root("mv /opt/busybox/bin/netstat.aside /opt/busybox/bin/netstat")
check("a check that cannot run stops the change with the tool's words",
      flow.get("ok") is False and flow.get("summary", "").startswith("Step 1 failed")
      and first_step().get("detail") == "Could not check whether port 2345 is in use: netstat: refused by this test",
      (flow, first_step()))
check("sshd keeps its port after it too", root(PORT) == before, root(PORT))
root(f"mv {ss}.aside {ss}")

# BusyBox's df exits 1 when one mount cannot be read: a mount below a folder root cannot enter
# (a FUSE-less stand-in: a tmpfs whose mount point is then hidden under another mount).
root("mkdir -p /srv/dfgone/in && mount -t tmpfs tmpfs /srv/dfgone/in && mount -t tmpfs tmpfs /srv/dfgone")
df = root("df -hT >/dev/null 2>&1 && echo 0 || echo 1").strip()
path = os.path.join(os.environ["WORK"], "report.txt")
reply = q.call("quick_report", id=sid, path=path, timeout=120)
text = open(path).read() if os.path.exists(path) else ""
root("umount /srv/dfgone; umount /srv/dfgone/in; rm -rf /srv/dfgone")
disks = text.split("===== Disks =====\n", 1)[-1].split("\n=====", 1)[0]
check("BusyBox's df -hT fails for the hidden mount", df == "1", df)
check("the report's Disks table is printed once",
      disks.count("Filesystem") == 1 and " /srv/dfgone" in disks, disks)
ports = text.split("===== Listening ports =====\n", 1)[-1].split("\n=====", 1)[0]
check("the listening ports are listed", ":22 " in ports, ports)


def scheduled():
    return q.call("quick_state", id=sid, timeout=60).get("ok", {}).get("state", {})


for command, mode, expected in (
        ("shutdown -r +10 rebooting now for the kernel", "reboot", lambda start: start + 600),
        ("shutdown -h 23:00 back at 01:30", "poweroff", None)):
    start = time.time()
    root(f"setsid {command} >/dev/null 2>&1 < /dev/null & "
         "for i in $(seq 1 50); do [ -s /run/shutdown.pid ] && break; sleep 0.2; done")
    state = scheduled()
    root("shutdown -c >/dev/null 2>&1 || true")
    at = state.get("scheduledAt") or 0
    if expected:
        check(f"{command!r} is shown at its own time", state.get("scheduledMode") == mode
              and abs(at - expected(start)) < 60, (state, start))
    else:
        shown = root(f"/usr/bin/date -d @{int(at)} +%H:%M").strip() if at else ""
        check(f"{command!r} is shown at its own time", state.get("scheduledMode") == mode and shown == "23:00",
              (state, shown))
check("no shutdown is left waiting", root("pidof shutdown || echo none").strip() == "none")
q.close()
check.finish()
PY
